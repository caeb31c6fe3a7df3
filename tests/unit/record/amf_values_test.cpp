// SPDX-License-Identifier: GPL-2.0-or-later
#include "record/amf_values.h"

#include <gtest/gtest.h>
#include <librtmp/amf.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

using namespace Flash;

namespace {

using Bytes = std::vector<uint8_t>;

// Writes a value into a buffer 16 bytes larger than Size() and returns just the bytes written. The
// spare bytes hold 0xEE, so a Write that runs past its size shows up as a changed byte instead of
// corrupting memory, as long as it stays within those 16.
Bytes Serialise(AS_Value& value) {
  Bytes out(static_cast<size_t>(value.Size()) + 16, 0xEE);
  uint8_t* cursor = out.data();
  EXPECT_EQ(value.Write(&cursor), 0);
  EXPECT_EQ(cursor - out.data(), value.Size()) << "Write and Size disagree";
  for (size_t i = static_cast<size_t>(cursor - out.data()); i < out.size(); ++i) {
    EXPECT_EQ(out[i], 0xEE) << "wrote past its size at " << i;
  }
  out.resize(static_cast<size_t>(cursor - out.data()));
  return out;
}

// Takes over the value: the returned variable owns it, and the caller's pointer is empty
// afterwards.
std::unique_ptr<AS_Variable> Named(const std::string& name, std::unique_ptr<AS_Value> value) {
  return std::make_unique<AS_Variable>(name, std::move(value));
}

Bytes Concat(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const auto& part : parts) {
    all.insert(all.end(), part.begin(), part.end());
  }
  return all;
}

// Marker 0x00, then the IEEE 754 double with its high byte first: 1.0 is 3F F0 and six zero bytes,
// 2.0 is 40 00 and six zero bytes.
const Bytes kOne = {0x00, 0x3F, 0xF0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
const Bytes kTwo = {0x00, 0x40, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};

struct EncodingCase {
  const char* what;
  // A function rather than a finished value: a vector built from a braced list copies its
  // elements, and a unique_ptr cannot be copied.
  std::function<std::unique_ptr<AS_Value>()> make;
  Bytes bytes;
};

TEST(AmfValues, EncodesEachKindAsAmf0) {
  // Lengths and counts are big-endian. A string has a two-byte length (00 03 for "abc"), a long
  // string a four-byte one. The date's -60 follows its double as a signed 16-bit number, FF C4.
  const std::vector<EncodingCase> cases = {
      {"number 1.0", [] { return std::make_unique<AS_Double>(1.0); }, kOne},
      {"string abc", [] { return std::make_unique<AS_String>("abc"); }, {0x02, 0x00, 0x03, 'a', 'b', 'c'}},
      {"empty string", [] { return std::make_unique<AS_String>(); }, {0x02, 0x00, 0x00}},
      {"long string", [] { return std::make_unique<AS_LongString>("xy"); }, {0x0C, 0, 0, 0, 2, 'x', 'y'}},
      {"boolean", [] { return std::make_unique<AS_UInt8>(1); }, {0x01, 0x01}},
      {"reference", [] { return std::make_unique<AS_UInt16>(0x1234); }, {0x07, 0x12, 0x34}},
      {"null", [] { return std::make_unique<AS_NullType>(); }, {0x05}},
      {"date",
       [] { return std::make_unique<AS_Date>(1.0, -60); },
       {0x0B, 0x3F, 0xF0, 0, 0, 0, 0, 0, 0, 0xFF, 0xC4}},
      {"empty ECMA array",
       [] { return std::make_unique<AS_ECMA_Array>(); },
       {0x08, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x09}},
      {"empty object", [] { return std::make_unique<AS_Object>(); }, {0x03, 0x00, 0x00, 0x09}},
      {"named boolean",
       [] { return Named("stereo", std::make_unique<AS_UInt8>(1)); },
       {0x00, 0x06, 's', 't', 'e', 'r', 'e', 'o', 0x01, 0x01}},
      {"strict array of two numbers",
       [] {
         auto array = std::make_unique<AS_Strict_Array>();
         // The names "a" and "b" do not appear in the expected bytes: a strict array writes its
         // count and the bare values, here 5 + 9 + 9 = 23 bytes.
         array->AddChild(Named("a", std::make_unique<AS_Double>(1.0)));
         array->AddChild(Named("b", std::make_unique<AS_Double>(2.0)));
         return array;
       },
       Concat({{0x0A, 0x00, 0x00, 0x00, 0x02}, kOne, kTwo})},
      {"object with one entry",
       [] {
         auto object = std::make_unique<AS_Object>();
         // An object has no count. Its entries are name length, name and value, and an empty name
         // followed by 09 ends the list: 4 + 9 + 3 = 16 bytes.
         object->AddChild(Named("n", std::make_unique<AS_Double>(1.0)));
         return object;
       },
       Concat({{0x03, 0x00, 0x01, 'n'}, kOne, {0x00, 0x00, 0x09}})},
      {"ECMA array with two entries",
       [] {
         auto array = std::make_unique<AS_ECMA_Array>();
         // An ECMA array has both a four-byte count and the end marker of an object.
         array->AddChild(Named("n", std::make_unique<AS_Double>(1.0)));
         array->AddChild(Named("s", std::make_unique<AS_String>("x")));
         return array;
       },
       Concat({{0x08, 0x00, 0x00, 0x00, 0x02, 0x00, 0x01, 'n'},
               kOne,
               {0x00, 0x01, 's', 0x02, 0x00, 0x01, 'x', 0x00, 0x00, 0x09}})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto value = c.make();
    // Checked on its own first, because Serialise sizes its buffer from Size().
    EXPECT_EQ(value->Size(), static_cast<int>(c.bytes.size()));
    EXPECT_EQ(Serialise(*value), c.bytes);
  }
}

TEST(AmfValues, SlotWithoutValueIsNotWritten) {
  // A variable built without a value: Write reports an error, while the getters fall back to an
  // empty string, zero and false.
  AS_Variable empty;
  uint8_t buffer[8] = {};
  uint8_t* cursor = buffer;
  EXPECT_LT(empty.Write(&cursor), 0);
  EXPECT_EQ(empty.GetString(), "");
  EXPECT_EQ(empty.GetNumber(), 0.0);
  EXPECT_FALSE(empty.GetBool());
  EXPECT_EQ(empty.GetInteger(), 0);
}

TEST(AmfValues, StringTooLongForItsLengthFieldIsRefused) {
  // 65536 characters, one more than a two-byte length can hold. Writing it anyway would store a
  // length of 0 and leave the text to be read as further values.
  AS_String text(std::string(0x10000, 'a'));
  Bytes buffer(static_cast<size_t>(text.Size()));
  uint8_t* cursor = buffer.data();
  EXPECT_LT(text.Write(&cursor), 0);
}

// librtmp's decoder, which nobody here wrote, reads back the same values.
TEST(AmfValues, LibrtmpDecodesWhatWeWrite) {
  AS_ECMA_Array array;
  array.AddChild(Named("duration", std::make_unique<AS_Double>(12.5)));
  array.AddChild(Named("author", std::make_unique<AS_String>("someone")));
  array.AddChild(Named("stereo", std::make_unique<AS_UInt8>(1)));
  // 70000 characters do not fit a two-byte length, so this entry has to be a long string.
  array.AddChild(Named("big", std::make_unique<AS_LongString>(std::string(70000, 'q'))));
  auto inner = std::make_unique<AS_Object>();
  inner->AddChild(Named("negative", std::make_unique<AS_Double>(-3.25)));
  array.AddChild(Named("inner", std::move(inner)));
  auto list = std::make_unique<AS_Strict_Array>();
  // Two entries may share a name here, because a strict array does not write names.
  list->AddChild(Named("ignored", std::make_unique<AS_Double>(7.0)));
  list->AddChild(Named("ignored", std::make_unique<AS_String>("eight")));
  array.AddChild(Named("list", std::move(list)));
  array.AddChild(Named("when", std::make_unique<AS_Date>(1.5e12, 0)));
  array.AddChild(Named("nothing", std::make_unique<AS_NullType>()));
  AS_String name("onMetaData");
  // Two values one after the other without names of their own: the string first, then the array,
  // as in a metadata message.
  const Bytes bytes = Concat({Serialise(name), Serialise(array)});

  AMFObject top = {};
  // The final 0 tells librtmp that the top-level values have no names. The return value is the
  // number of bytes used, so equality means nothing was left over or misread.
  ASSERT_EQ(AMF_Decode(&top, reinterpret_cast<const char*>(bytes.data()), static_cast<int>(bytes.size()), 0),
            static_cast<int>(bytes.size()));
  ASSERT_EQ(AMF_CountProp(&top), 2);
  AVal text;
  AMFProp_GetString(AMF_GetProp(&top, nullptr, 0), &text);
  // librtmp's strings point into the decoded buffer and have no terminating zero, so the length
  // must be passed and bytes must outlive them.
  EXPECT_EQ(std::string(text.av_val, static_cast<size_t>(text.av_len)), "onMetaData");
  AMFObjectProperty* arrayProp = AMF_GetProp(&top, nullptr, 1);
  ASSERT_EQ(AMFProp_GetType(arrayProp), AMF_ECMA_ARRAY);
  // AMFProp_GetObject hands out objects only; arrays are read in place.
  AMFObject& entries = arrayProp->p_vu.p_object;
  ASSERT_EQ(AMF_CountProp(&entries), 8);

  auto prop = [&](const char* key) {
    AVal k = {const_cast<char*>(key), static_cast<int>(strlen(key))};
    // With a name, index -1 searches by name; the other calls pass a null name and pick by
    // position.
    return AMF_GetProp(&entries, &k, -1);
  };
  EXPECT_EQ(AMFProp_GetNumber(prop("duration")), 12.5);
  AMFProp_GetString(prop("author"), &text);
  EXPECT_EQ(std::string(text.av_val, static_cast<size_t>(text.av_len)), "someone");
  EXPECT_EQ(AMFProp_GetType(prop("stereo")), AMF_BOOLEAN);
  EXPECT_TRUE(AMFProp_GetBoolean(prop("stereo")));
  AMFProp_GetString(prop("big"), &text);
  EXPECT_EQ(text.av_len, 70000);
  AMFObject object;
  // Copies only the outer structure: its properties still belong to top, so object is not reset
  // separately and must not be used after top is.
  AMFProp_GetObject(prop("inner"), &object);
  ASSERT_EQ(AMF_CountProp(&object), 1);
  EXPECT_EQ(AMFProp_GetNumber(AMF_GetProp(&object, nullptr, 0)), -3.25);
  ASSERT_EQ(AMFProp_GetType(prop("list")), AMF_STRICT_ARRAY);
  AMFObject& strict = prop("list")->p_vu.p_object;
  ASSERT_EQ(AMF_CountProp(&strict), 2);
  EXPECT_EQ(AMFProp_GetNumber(AMF_GetProp(&strict, nullptr, 0)), 7.0);
  AMFProp_GetString(AMF_GetProp(&strict, nullptr, 1), &text);
  EXPECT_EQ(std::string(text.av_val, static_cast<size_t>(text.av_len)), "eight");
  EXPECT_EQ(AMFProp_GetType(prop("when")), AMF_DATE);
  // librtmp keeps a date's milliseconds in the same field as a number, so the number getter works
  // for it.
  EXPECT_EQ(AMFProp_GetNumber(prop("when")), 1.5e12);
  EXPECT_EQ(AMFProp_GetType(prop("nothing")), AMF_NULL);
  // Frees the property arrays, nested ones included. The strings need no freeing, as they lie in
  // bytes.
  AMF_Reset(&top);
}

// Picks the class by the first byte, then lets the new value read from that same byte, so Read
// sees the marker too. Needs at least one byte. When the marker has no class it returns null and
// leaves result and consumed as they were; otherwise a failed Read still returns the value, so
// tests can look at what it kept.
std::unique_ptr<AS_Value> ReadValue(const Bytes& bytes, int* result, size_t* consumed) {
  std::unique_ptr<AS_Value> value;
  AS_Value factory;
  EXPECT_EQ(factory.Create(bytes[0], &value), 0);
  if (value == nullptr) {
    return nullptr;
  }
  const uint8_t* cursor = bytes.data();
  *result = value->Read(&cursor);
  *consumed = static_cast<size_t>(cursor - bytes.data());
  return value;
}

TEST(AmfValues, ReadsBackWhatItWrites) {
  AS_ECMA_Array array;
  array.AddChild(Named("n", std::make_unique<AS_Double>(2.0)));
  array.AddChild(Named("s", std::make_unique<AS_String>("text")));
  array.AddChild(Named("b", std::make_unique<AS_UInt8>(1)));
  // 513 is 0x0201: its two bytes differ, so reading them in the wrong order would give 258.
  array.AddChild(Named("r", std::make_unique<AS_UInt16>(513)));
  array.AddChild(Named("l", std::make_unique<AS_LongString>("long")));
  auto list = std::make_unique<AS_Strict_Array>();
  list->AddChild(Named("", std::make_unique<AS_Double>(1.0)));
  array.AddChild(Named("list", std::move(list)));
  const Bytes bytes = Serialise(array);

  int result = -1;
  size_t consumed = 0;
  auto read = ReadValue(bytes, &result, &consumed);
  ASSERT_NE(read, nullptr);
  EXPECT_EQ(result, 0);
  EXPECT_EQ(consumed, bytes.size());
  EXPECT_EQ(read->type(), kAmfEcmaArray);
  const auto& entries = read->children();
  ASSERT_EQ(entries.size(), 6u);
  EXPECT_EQ(entries[0]->name(), "n");
  EXPECT_EQ(entries[0]->GetNumber(), 2.0);
  EXPECT_EQ(entries[1]->GetString(), "text");
  EXPECT_TRUE(entries[2]->GetBool());
  EXPECT_EQ(entries[2]->GetInteger(), 1);
  EXPECT_EQ(entries[3]->GetInteger(), 513);
  EXPECT_EQ(entries[4]->GetString(), "long");
  // Children are held as plain values; value() is reached through the variable, hence the cast
  // before looking into the nested list.
  auto* listSlot = dynamic_cast<AS_Variable*>(entries[5].get());
  ASSERT_NE(listSlot, nullptr);
  ASSERT_EQ(listSlot->value()->children().size(), 1u);
  EXPECT_EQ(listSlot->value()->children()[0]->GetNumber(), 1.0);
  // Writing the result again must give the same bytes, which also covers order, names and markers
  // not checked one by one above.
  EXPECT_EQ(Serialise(*read), bytes);
}

TEST(AmfValues, FactoryMakesNothingForMarkersWithoutClass) {
  AS_Value factory;
  // With nowhere to put the result, Create reports an error even for a marker it knows.
  EXPECT_EQ(factory.Create(kAmfNumber, nullptr), -1);
  for (int marker : {6, 9, 13, 17, 255}) {
    // Starts out non-null, so the null check below proves that Create cleared it. The return value
    // is still 0: a marker without a class is not an error here, and callers have to test the
    // pointer.
    auto value = std::make_unique<AS_Value>();
    EXPECT_EQ(factory.Create(marker, &value), 0) << marker;
    EXPECT_EQ(value, nullptr) << marker;
  }
  std::unique_ptr<AS_Value> movieClip;
  // A movie clip is read as a string with another marker: 04, the length 00 01, then the text.
  factory.Create(kAmfMovieClip, &movieClip);
  ASSERT_NE(dynamic_cast<AS_String*>(movieClip.get()), nullptr);
  const Bytes bytes = {0x04, 0x00, 0x01, 'm'};
  const uint8_t* cursor = bytes.data();
  EXPECT_EQ(movieClip->Read(&cursor), 0);
  EXPECT_EQ(movieClip->type(), kAmfMovieClip) << "keeps the marker it was read from";
}

// {name "a": undefined}, then {name "b": 2.0}.
const Bytes kUndefinedThenNumber = Concat({{0x00, 0x01, 'a', 0x06, 0x00, 0x01, 'b'}, kTwo});

// The object itself is created; it is Read that fails. Not even the valid entry "b" after the
// undefined one is kept.
TEST(AmfValues, UndefinedEntryFailsAnObject) {
  const Bytes bytes = Concat({{0x03}, kUndefinedThenNumber, {0x00, 0x00, 0x09}});
  int result = 0;
  size_t consumed = 0;
  auto object = ReadValue(bytes, &result, &consumed);
  ASSERT_NE(object, nullptr);
  EXPECT_LT(result, 0);
  EXPECT_TRUE(object->children().empty());
}

// Unlike an object, the array skips the entry and reads on. The count of 2 covers the dropped
// entry as well, so all 5 + 16 + 3 = 24 bytes are used although one child remains.
TEST(AmfValues, UndefinedEntryIsDroppedFromAnEcmaArray) {
  const Bytes bytes = Concat({{0x08, 0x00, 0x00, 0x00, 0x02}, kUndefinedThenNumber, {0x00, 0x00, 0x09}});
  int result = -1;
  size_t consumed = 0;
  auto array = ReadValue(bytes, &result, &consumed);
  ASSERT_NE(array, nullptr);
  EXPECT_EQ(result, 0);
  EXPECT_EQ(consumed, bytes.size());
  ASSERT_EQ(array->children().size(), 1u);
  EXPECT_EQ(array->children()[0]->name(), "b");
  EXPECT_EQ(array->children()[0]->GetNumber(), 2.0);
}

// As a signed 32-bit number, the count 0x80000001 is negative, so no entry is read and the call
// still succeeds. The ECMA array goes on to skip its end marker, 1 + 4 + 3 = 8 bytes; the strict
// array has none and stops after 5, leaving the number that follows unread.
TEST(AmfValues, ArrayCountsWithTopBitSetReadNoEntries) {
  struct Case {
    const char* what;
    Bytes bytes;
    size_t consumed;
  };
  const std::vector<Case> cases = {
      {"ECMA array, end marker skipped", {0x08, 0x80, 0x00, 0x00, 0x01, 0x00, 0x00, 0x09}, 8},
      {"ECMA array, count zero", {0x08, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x09}, 8},
      {"strict array", Concat({{0x0A, 0x80, 0x00, 0x00, 0x01}, kOne}), 5},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    int result = -1;
    size_t consumed = 0;
    auto array = ReadValue(c.bytes, &result, &consumed);
    ASSERT_NE(array, nullptr);
    EXPECT_EQ(result, 0);
    EXPECT_TRUE(array->children().empty());
    EXPECT_EQ(consumed, c.consumed);
  }
}

TEST(AmfValues, StrictArrayReadsUnnamedEntries) {
  // After the count each entry starts directly with its marker: 5 bytes of header, 9 for the
  // number and 4 for the string, 18 in all.
  const Bytes bytes = Concat({{0x0A, 0x00, 0x00, 0x00, 0x02}, kOne, {0x02, 0x00, 0x01, 'z'}});
  int result = -1;
  size_t consumed = 0;
  auto array = ReadValue(bytes, &result, &consumed);
  ASSERT_NE(array, nullptr);
  EXPECT_EQ(result, 0);
  EXPECT_EQ(consumed, bytes.size());
  ASSERT_EQ(array->children().size(), 2u);
  EXPECT_EQ(array->children()[0]->GetNumber(), 1.0);
  EXPECT_EQ(array->children()[1]->GetString(), "z");
}

}  // namespace
