// SPDX-License-Identifier: GPL-2.0-or-later
#include "record/amf_values.h"

#include <cstring>

#include "media/big_endian.h"

namespace Flash {

namespace {

// Encodes and decodes AMF0 values through a cursor that each step moves past the bytes it handled.
// Containers hold AS_Variable slots, whose Read peeks at the marker, has Create build the matching
// value and lets that value read itself, so nested containers recurse. Writing walks the same
// tree, with each value putting out its marker before its payload. Nothing here checks the cursor
// against a buffer end, so the caller must reserve Size() bytes before Write and supply complete
// input to Read. These three bytes close an object: an empty name's 16-bit length, then the end
// marker.
constexpr uint8_t kObjectEnd[3] = {0x00, 0x00, 0x09};

void PutByte(uint8_t** cursor, uint8_t value) { *(*cursor)++ = value; }

void PutBigEndian(uint8_t** cursor, uint64_t value, int bytes) {
  WriteBigEndian(*cursor, value, bytes);
  *cursor += bytes;
}

uint8_t TakeByte(const uint8_t** cursor) { return *(*cursor)++; }

uint64_t TakeBigEndian(const uint8_t** cursor, int bytes) {
  const uint64_t value = ReadBigEndian(*cursor, bytes);
  *cursor += bytes;
  return value;
}

void PutDouble(uint8_t** cursor, double value) {
  uint64_t bits = 0;
  // Copying the bits avoids an aliasing cast and keeps the exact value; PutBigEndian then fixes
  // the byte order whatever the host's.
  memcpy(&bits, &value, sizeof bits);
  PutBigEndian(cursor, bits, 8);
}

double TakeDouble(const uint8_t** cursor) {
  const uint64_t bits = TakeBigEndian(cursor, 8);
  double value = 0.0;
  memcpy(&value, &bits, sizeof value);
  return value;
}

void PutBytes(uint8_t** cursor, const void* data, size_t size) {
  memcpy(*cursor, data, size);
  *cursor += size;
}

// Only peeks at three bytes; a caller that finds the end moves the cursor itself.
bool AtObjectEnd(const uint8_t* cursor) { return memcmp(cursor, kObjectEnd, sizeof kObjectEnd) == 0; }

// Reads count entries into parent; entries that fail are dropped.
void ReadArrayEntries(const uint8_t** cursor, uint32_t count, bool named, AS_Value* parent) {
  for (uint32_t i = 0; i < count; ++i) {
    auto entry = std::make_unique<AS_Variable>();
    entry->SetHasName(named);
    // A dropped entry still uses up one of the count, so the parent may end with fewer children
    // than announced.
    if (entry->Read(cursor) == 0) {
      parent->AddChild(std::move(entry));
    }
  }
}

// A count with its top bit set announces no entries.
uint32_t UsableCount(uint32_t count) { return (count & 0x80000000u) != 0 ? 0 : count; }

}  // namespace

bool WriteShortString(uint8_t** cursor, const std::string& text) {
  // Checked before the first byte goes out: 65,535 bytes fit, 65,536 do not.
  if (text.size() > 0xFFFF) {
    return false;
  }
  PutBigEndian(cursor, text.size(), 2);
  PutBytes(cursor, text.data(), text.size());
  return true;
}

void WriteLongString(uint8_t** cursor, const std::string& text) {
  PutBigEndian(cursor, text.size(), 4);
  PutBytes(cursor, text.data(), text.size());
}

std::string ReadShortString(const uint8_t** cursor) {
  const size_t size = TakeBigEndian(cursor, 2);
  // Built from pointer and length, so zero bytes inside the text survive.
  std::string text(reinterpret_cast<const char*>(*cursor), size);
  *cursor += size;
  return text;
}

std::string ReadLongString(const uint8_t** cursor) {
  const size_t size = TakeBigEndian(cursor, 4);
  std::string text(reinterpret_cast<const char*>(*cursor), size);
  *cursor += size;
  return text;
}

// --- AS_Value ---------------------------------------------------------------

int AS_Value::Write(uint8_t**) { return -1; }
// The base class has no encoding, so a type that does not override these fails to read or write
// and counts as zero bytes.
int AS_Value::Read(const uint8_t**) { return -1; }
int AS_Value::Size() { return 0; }

// Picks a class without consuming the marker; the new value's Read takes that byte again and
// stores it as its type.
int AS_Value::Create(int32_t marker, std::unique_ptr<AS_Value>* out) {
  if (out == nullptr) {
    return -1;
  }
  switch (marker) {
    case kAmfNumber:
      *out = std::make_unique<AS_Double>();
      break;
    case kAmfBoolean:
      *out = std::make_unique<AS_UInt8>();
      break;
    case kAmfString:
    // Both markers share the short string layout here. Read keeps the marker it found, so writing
    // the value again puts out the same one.
    case kAmfMovieClip:
      *out = std::make_unique<AS_String>();
      break;
    case kAmfObject:
      *out = std::make_unique<AS_Object>();
      break;
    case kAmfNull:
      *out = std::make_unique<AS_NullType>();
      break;
    case kAmfReference:
      *out = std::make_unique<AS_UInt16>();
      break;
    case kAmfEcmaArray:
      *out = std::make_unique<AS_ECMA_Array>();
      break;
    case kAmfStrictArray:
      *out = std::make_unique<AS_Strict_Array>();
      break;
    case kAmfDate:
      *out = std::make_unique<AS_Date>();
      break;
    case kAmfLongString:
      *out = std::make_unique<AS_LongString>();
      break;
    default:
      out->reset();
      break;
  }
  return 0;
}

// Neutral answers for types that do not hold the requested kind; a caller that must tell a real
// zero from a mismatch has to look at type().
std::string AS_Value::GetString() { return ""; }
double AS_Value::GetNumber() { return 0.0; }
bool AS_Value::GetBool() { return false; }
int AS_Value::GetInteger() { return 0; }

// Must agree with what WriteChildren puts out, since containers build their Size() on it and the
// caller reserves that much.
int AS_Value::ChildrenSize() {
  int size = 0;
  for (auto& child : children_) {
    size += child->Size();
  }
  return size;
}

int AS_Value::WriteChildren(uint8_t** cursor) {
  for (auto& child : children_) {
    // The first failure stops the walk. Bytes already written stay and the cursor stays advanced,
    // so the caller must discard the output.
    if (child->Write(cursor) != 0) {
      return -1;
    }
  }
  return 0;
}

// --- scalars ----------------------------------------------------------------

int AS_Double::Write(uint8_t** cursor) {
  PutByte(cursor, static_cast<uint8_t>(type_));
  PutDouble(cursor, value_);
  return 0;
}

int AS_Double::Read(const uint8_t** cursor) {
  type_ = TakeByte(cursor);
  value_ = TakeDouble(cursor);
  return 0;
}

int AS_UInt8::Write(uint8_t** cursor) {
  PutByte(cursor, static_cast<uint8_t>(type_));
  PutByte(cursor, value_);
  return 0;
}

int AS_UInt8::Read(const uint8_t** cursor) {
  type_ = TakeByte(cursor);
  // The byte is kept as read, not reduced to 0 or 1; GetBool treats any nonzero value as true.
  value_ = TakeByte(cursor);
  return 0;
}

int AS_UInt16::Write(uint8_t** cursor) {
  PutByte(cursor, static_cast<uint8_t>(type_));
  PutBigEndian(cursor, value_, 2);
  return 0;
}

int AS_UInt16::Read(const uint8_t** cursor) {
  type_ = TakeByte(cursor);
  value_ = static_cast<uint16_t>(TakeBigEndian(cursor, 2));
  return 0;
}

int AS_String::Write(uint8_t** cursor) {
  // Tested before the marker is written, so an overlong text leaves the cursor untouched and the
  // short string write below cannot fail.
  if (text_.size() > 0xFFFF) {
    return -1;
  }
  PutByte(cursor, static_cast<uint8_t>(type_));
  WriteShortString(cursor, text_);
  return 0;
}

int AS_String::Read(const uint8_t** cursor) {
  type_ = TakeByte(cursor);
  text_ = ReadShortString(cursor);
  return 0;
}

int AS_LongString::Write(uint8_t** cursor) {
  PutByte(cursor, static_cast<uint8_t>(type_));
  WriteLongString(cursor, text_);
  return 0;
}

int AS_LongString::Read(const uint8_t** cursor) {
  type_ = TakeByte(cursor);
  text_ = ReadLongString(cursor);
  return 0;
}

int AS_NullType::Write(uint8_t** cursor) {
  PutByte(cursor, static_cast<uint8_t>(type_));
  return 0;
}

int AS_NullType::Read(const uint8_t** cursor) {
  type_ = TakeByte(cursor);
  return 0;
}

int AS_Date::Write(uint8_t** cursor) {
  PutByte(cursor, static_cast<uint8_t>(type_));
  PutDouble(cursor, time_);
  // The offset travels as its two's complement 16 bits: -60 goes out as 0xFFC4, and the cast in
  // Read turns it back into -60.
  PutBigEndian(cursor, static_cast<uint16_t>(timeZone_), 2);
  return 0;
}

int AS_Date::Read(const uint8_t** cursor) {
  type_ = TakeByte(cursor);
  time_ = TakeDouble(cursor);
  timeZone_ = static_cast<int16_t>(TakeBigEndian(cursor, 2));
  return 0;
}

// --- containers -------------------------------------------------------------

int AS_Object::Write(uint8_t** cursor) {
  PutByte(cursor, static_cast<uint8_t>(type_));
  if (WriteChildren(cursor) != 0) {
    return -1;
  }
  PutBytes(cursor, kObjectEnd, sizeof kObjectEnd);
  return 0;
}

int AS_Object::Read(const uint8_t** cursor) {
  type_ = TakeByte(cursor);
  while (!AtObjectEnd(*cursor)) {
    auto entry = std::make_unique<AS_Variable>();
    // Without a count to go by, an object gives up at the first entry it cannot read; entries
    // added before it remain.
    if (entry->Read(cursor) != 0) {
      return -1;
    }
    AddChild(std::move(entry));
  }
  *cursor += sizeof kObjectEnd;
  return 0;
}

int AS_ECMA_Array::Write(uint8_t** cursor) {
  PutByte(cursor, static_cast<uint8_t>(type_));
  // The count is the number of children, yet the end marker follows as well, so an empty array
  // takes 1 + 4 + 3 = 8 bytes.
  PutBigEndian(cursor, children_.size(), 4);
  if (WriteChildren(cursor) != 0) {
    return -1;
  }
  PutBytes(cursor, kObjectEnd, sizeof kObjectEnd);
  return 0;
}

int AS_ECMA_Array::Read(const uint8_t** cursor) {
  type_ = TakeByte(cursor);
  const auto count = static_cast<uint32_t>(TakeBigEndian(cursor, 4));
  ReadArrayEntries(cursor, UsableCount(count), true, this);
  // The end marker is optional when reading; the cursor moves over it only if it is there.
  if (AtObjectEnd(*cursor)) {
    *cursor += sizeof kObjectEnd;
  }
  return 0;
}

namespace {

// A strict array's entries carry no names, so a named slot counts and
// writes its value alone.
AS_Value* Unnamed(AS_Value* child) {
  auto* slot = dynamic_cast<AS_Variable*>(child);
  if (slot == nullptr) {
    return child;
  }
  // This changes the slot itself and is not undone. Size and Write both pass through here, so they
  // agree on leaving the name out.
  slot->SetHasName(false);
  return slot;
}

}  // namespace

int AS_Strict_Array::Size() {
  // One marker byte and a four-byte count, with no end marker to add.
  int size = 5;
  for (auto& child : children_) {
    size += Unnamed(child.get())->Size();
  }
  return size;
}

int AS_Strict_Array::Write(uint8_t** cursor) {
  PutByte(cursor, static_cast<uint8_t>(type_));
  PutBigEndian(cursor, children_.size(), 4);
  for (auto& child : children_) {
    if (Unnamed(child.get())->Write(cursor) != 0) {
      return -1;
    }
  }
  return 0;
}

int AS_Strict_Array::Read(const uint8_t** cursor) {
  type_ = TakeByte(cursor);
  const auto count = static_cast<uint32_t>(TakeBigEndian(cursor, 4));
  ReadArrayEntries(cursor, UsableCount(count), false, this);
  return 0;
}

// --- AS_Variable ------------------------------------------------------------

AS_Variable::AS_Variable(std::string name, std::unique_ptr<AS_Value> value) : value_(std::move(value)) {
  // The name belongs to the base class, so the initialiser list cannot set it.
  name_ = std::move(name);
}

int AS_Variable::Size() {
  // The 2 is the name's length field: an 8-letter name with a number takes 10 + 9 = 19 bytes.
  const int nameSize = hasName_ != 0 ? static_cast<int>(name_.size()) + 2 : 0;
  return nameSize + (value_ != nullptr ? value_->Size() : 0);
}

int AS_Variable::Write(uint8_t** cursor) {
  // Refused before the name goes out, so an empty slot writes nothing.
  if (value_ == nullptr) {
    return -1;
  }
  if (hasName_ != 0 && !WriteShortString(cursor, name_)) {
    return -1;
  }
  return value_->Write(cursor);
}

int AS_Variable::Read(const uint8_t** cursor) {
  if (hasName_ != 0) {
    name_ = ReadShortString(cursor);
  }
  std::unique_ptr<AS_Value> value;
  // Looks at the marker without stepping over it, because the value's own Read expects to start
  // there.
  Create(**cursor, &value);
  if (value == nullptr) {
    // Undefined carries no payload: stepping over its marker lets an
    // array go on with its next entry.
    ++*cursor;
    return -1;
  }
  if (value->Read(cursor) != 0) {
    return -1;
  }
  // Stored only after a full read, so a failed one leaves the slot's earlier value in place.
  value_ = std::move(value);
  return 0;
}

// The getters forward to the held value; an empty slot answers with the same defaults as the base
// class.
std::string AS_Variable::GetString() { return value_ != nullptr ? value_->GetString() : ""; }
double AS_Variable::GetNumber() { return value_ != nullptr ? value_->GetNumber() : 0.0; }
bool AS_Variable::GetBool() { return value_ != nullptr && value_->GetBool(); }
int AS_Variable::GetInteger() { return value_ != nullptr ? value_->GetInteger() : 0; }

}  // namespace Flash
