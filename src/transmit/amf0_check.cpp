// SPDX-License-Identifier: GPL-2.0-or-later
#include "transmit/amf0_check.h"

namespace {

// Answers to connect, createStream and publish nest two levels at most.
constexpr int kMaxDepth = 16;

enum Marker : uint8_t {
  kNumber = 0x00,
  kBoolean = 0x01,
  kString = 0x02,
  kObject = 0x03,
  kNull = 0x05,
  kUndefined = 0x06,
  kReference = 0x07,
  kEcmaArray = 0x08,
  kObjectEnd = 0x09,
  kStrictArray = 0x0A,
  kDate = 0x0B,
  kLongString = 0x0C,
  kUnsupported = 0x0D,
  kXmlDocument = 0x0F,
  kTypedObject = 0x10,
};

class Amf0Reader {
 public:
  Amf0Reader(const uint8_t* data, size_t size) : data_(data), left_(size) {}

  bool AtEnd() const { return left_ == 0; }

  bool Value(int depth) {
    uint8_t marker = 0;
    if (depth > kMaxDepth || !Byte(&marker)) {
      return false;
    }
    uint32_t length = 0;
    switch (marker) {
      case kNumber:
        return Skip(8);
      case kBoolean:
        return Skip(1);
      case kString:
      case kReference:
        return Number(2, &length) && (marker == kReference || Skip(length));
      case kObject:
        return Properties(depth);
      case kNull:
      case kUndefined:
      case kUnsupported:
        return true;
      case kEcmaArray:
        return Skip(4) && Properties(depth);
      case kStrictArray:
        if (!Number(4, &length)) {
          return false;
        }
        // Each value takes a byte at least: a count beyond what is left
        // ends at the end of the data.
        for (uint32_t i = 0; i < length; ++i) {
          if (!Value(depth + 1)) {
            return false;
          }
        }
        return true;
      case kDate:
        return Skip(10);
      case kLongString:
      case kXmlDocument:
        return Number(4, &length) && Skip(length);
      case kTypedObject:
        return Number(2, &length) && Skip(length) && Properties(depth);
      default:
        // The AMF3 switch, the reserved markers, and anything unknown.
        return false;
    }
  }

 private:
  // Named values up to the empty name and the object end marker.
  bool Properties(int depth) {
    for (;;) {
      uint32_t nameLength = 0;
      if (!Number(2, &nameLength)) {
        return false;
      }
      if (nameLength == 0 && left_ > 0 && data_[0] == kObjectEnd) {
        return Skip(1);
      }
      if (!Skip(nameLength) || !Value(depth + 1)) {
        return false;
      }
    }
  }

  bool Byte(uint8_t* value) {
    if (left_ == 0) {
      return false;
    }
    *value = *data_;
    return Skip(1);
  }

  // A big-endian number of the given width in bytes.
  bool Number(int width, uint32_t* value) {
    *value = 0;
    for (int i = 0; i < width; ++i) {
      uint8_t byte = 0;
      if (!Byte(&byte)) {
        return false;
      }
      *value = (*value << 8) | byte;
    }
    return true;
  }

  bool Skip(size_t count) {
    if (count > left_) {
      return false;
    }
    data_ += count;
    left_ -= count;
    return true;
  }

  const uint8_t* data_;
  size_t left_;
};

}  // namespace

bool IsPlainAmf0(const uint8_t* data, size_t size) {
  Amf0Reader reader(data, size);
  while (!reader.AtEnd()) {
    if (!reader.Value(0)) {
      return false;
    }
  }
  return true;
}
