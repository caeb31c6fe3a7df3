// SPDX-License-Identifier: GPL-2.0-or-later
#include "transmit/amf0_check.h"

#include "media/amf_marker.h"

namespace {

// Answers to connect, createStream and publish nest two levels at most.
constexpr int kMaxDepth = 16;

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
      case Flash::kAmfNumber:
        return Skip(8);
      case Flash::kAmfBoolean:
        return Skip(1);
      case Flash::kAmfString:
      case Flash::kAmfReference:
        return Number(2, &length) && (marker == Flash::kAmfReference || Skip(length));
      case Flash::kAmfObject:
        return Properties(depth);
      case Flash::kAmfNull:
      case Flash::kAmfUndefined:
      case Flash::kAmfUnsupported:
        return true;
      case Flash::kAmfEcmaArray:
        return Skip(4) && Properties(depth);
      case Flash::kAmfStrictArray:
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
      case Flash::kAmfDate:
        return Skip(10);
      case Flash::kAmfLongString:
      case Flash::kAmfXmlDocument:
        return Number(4, &length) && Skip(length);
      case Flash::kAmfTypedObject:
        return Number(2, &length) && Skip(length) && Properties(depth);
      case Flash::kAmfSwitchToAmf3:
        // What the library's AMF3 decoder would read runs past the body.
        return false;
      default:
        // The reserved markers, and anything unknown.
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
      if (nameLength == 0 && left_ > 0 && data_[0] == Flash::kAmfObjectEnd) {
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
