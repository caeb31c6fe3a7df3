// SPDX-License-Identifier: GPL-2.0-or-later
// AMF0 values as a tree: each value knows its type marker, its encoded size
// and how to write itself to, and read itself from, a byte cursor. All
// numbers are big-endian on the wire.
//
// Write stores exactly Size() bytes: the caller reserves them first.
// Read trusts its input: it must be complete, well-formed AMF0 that the
// module produced itself, never bytes from outside.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "media/amf_marker.h"

namespace Flash {

// A 16-bit length and the bytes; false (nothing written) when the text is
// longer than a 16-bit length can say.
bool WriteShortString(uint8_t** cursor, const std::string& text);
// A 32-bit length and the bytes.
void WriteLongString(uint8_t** cursor, const std::string& text);
std::string ReadShortString(const uint8_t** cursor);
std::string ReadLongString(const uint8_t** cursor);

class AS_Value {
 public:
  AS_Value() = default;
  AS_Value(const AS_Value&) = delete;
  AS_Value& operator=(const AS_Value&) = delete;
  virtual ~AS_Value() = default;

  // 0 on success, negative on failure.
  virtual int Write(uint8_t** cursor);
  virtual int Read(const uint8_t** cursor);
  virtual int Size();
  // The value class for a marker, or null in *out for a marker that has
  // none (undefined, object end, unsupported); -1 only when out is null.
  virtual int Create(int32_t marker, std::unique_ptr<AS_Value>* out);

  virtual std::string GetString();
  virtual double GetNumber();
  virtual bool GetBool();
  virtual int GetInteger();

  const std::string& name() const { return name_; }
  int32_t type() const { return type_; }
  const std::vector<std::unique_ptr<AS_Value>>& children() const { return children_; }
  void AddChild(std::unique_ptr<AS_Value> child) { children_.push_back(std::move(child)); }

 protected:
  explicit AS_Value(int32_t type) : type_(type) {}
  // Sum of the children's sizes, and each child written in order.
  int ChildrenSize();
  int WriteChildren(uint8_t** cursor);

  std::string name_;
  int32_t type_ = -1;
  std::vector<std::unique_ptr<AS_Value>> children_;
};

class AS_Double : public AS_Value {
 public:
  AS_Double() : AS_Value(kAmfNumber) {}
  explicit AS_Double(double value) : AS_Value(kAmfNumber), value_(value) {}
  int Write(uint8_t** cursor) override;
  int Read(const uint8_t** cursor) override;
  int Size() override { return 9; }
  double GetNumber() override { return value_; }

 private:
  double value_ = 0.0;
};

class AS_UInt8 : public AS_Value {
 public:
  AS_UInt8() : AS_Value(kAmfBoolean) {}
  explicit AS_UInt8(uint8_t value) : AS_Value(kAmfBoolean), value_(value) {}
  int Write(uint8_t** cursor) override;
  int Read(const uint8_t** cursor) override;
  int Size() override { return 2; }
  bool GetBool() override { return value_ != 0; }
  int GetInteger() override { return value_; }

 private:
  uint8_t value_ = 0;
};

class AS_UInt16 : public AS_Value {
 public:
  AS_UInt16() : AS_Value(kAmfReference) {}
  explicit AS_UInt16(uint16_t value) : AS_Value(kAmfReference), value_(value) {}
  int Write(uint8_t** cursor) override;
  int Read(const uint8_t** cursor) override;
  int Size() override { return 3; }
  int GetInteger() override { return value_; }

 private:
  uint16_t value_ = 0;
};

class AS_String : public AS_Value {
 public:
  AS_String() : AS_Value(kAmfString) {}
  explicit AS_String(std::string text) : AS_Value(kAmfString), text_(std::move(text)) {}
  int Write(uint8_t** cursor) override;
  int Read(const uint8_t** cursor) override;
  int Size() override { return static_cast<int>(text_.size()) + 3; }
  std::string GetString() override { return text_; }

 private:
  std::string text_;
};

class AS_LongString : public AS_Value {
 public:
  AS_LongString() : AS_Value(kAmfLongString) {}
  explicit AS_LongString(std::string text) : AS_Value(kAmfLongString), text_(std::move(text)) {}
  int Write(uint8_t** cursor) override;
  int Read(const uint8_t** cursor) override;
  int Size() override { return static_cast<int>(text_.size()) + 5; }
  std::string GetString() override { return text_; }

 private:
  std::string text_;
};

class AS_NullType : public AS_Value {
 public:
  AS_NullType() : AS_Value(kAmfNull) {}
  int Write(uint8_t** cursor) override;
  int Read(const uint8_t** cursor) override;
  int Size() override { return 1; }
};

class AS_Date : public AS_Value {
 public:
  AS_Date() : AS_Value(kAmfDate) {}
  AS_Date(double time, int16_t timeZone) : AS_Value(kAmfDate), time_(time), timeZone_(timeZone) {}
  int Write(uint8_t** cursor) override;
  int Read(const uint8_t** cursor) override;
  int Size() override { return 11; }
  double time() const { return time_; }
  int16_t timeZone() const { return timeZone_; }

 private:
  double time_ = 0.0;
  int16_t timeZone_ = 0;
};

class AS_Object : public AS_Value {
 public:
  AS_Object() : AS_Value(kAmfObject) {}
  int Write(uint8_t** cursor) override;
  int Read(const uint8_t** cursor) override;
  int Size() override { return 1 + ChildrenSize() + 3; }
};

class AS_ECMA_Array : public AS_Value {
 public:
  AS_ECMA_Array() : AS_Value(kAmfEcmaArray) {}
  int Write(uint8_t** cursor) override;
  int Read(const uint8_t** cursor) override;
  int Size() override { return 5 + ChildrenSize() + 3; }
};

// Entries go out without names and without an end marker.
class AS_Strict_Array : public AS_Value {
 public:
  AS_Strict_Array() : AS_Value(kAmfStrictArray) {}
  int Write(uint8_t** cursor) override;
  int Read(const uint8_t** cursor) override;
  int Size() override;
};

// A named slot of an object or array, owning its value (which may be null:
// such a slot cannot be written).
class AS_Variable : public AS_Value {
 public:
  AS_Variable() = default;
  AS_Variable(std::string name, std::unique_ptr<AS_Value> value);
  int Write(uint8_t** cursor) override;
  int Read(const uint8_t** cursor) override;
  int Size() override;

  std::string GetString() override;
  double GetNumber() override;
  bool GetBool() override;
  int GetInteger() override;

  AS_Value* value() const { return value_.get(); }
  bool hasName() const { return hasName_ != 0; }
  void SetHasName(bool hasName) { hasName_ = hasName ? 1 : 0; }

 private:
  std::unique_ptr<AS_Value> value_;
  uint8_t hasName_ = 1;
};

}  // namespace Flash
