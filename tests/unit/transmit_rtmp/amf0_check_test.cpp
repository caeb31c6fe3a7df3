// SPDX-License-Identifier: GPL-2.0-or-later
#include "transmit/amf0_check.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// The left operand comes in by value, so appending changes a copy and constants such as kNumber
// can stand on the left.
Bytes operator+(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Builds marker 0x02, a two-byte big-endian length and the text. The high length byte stays zero,
// so the text must be shorter than 256 bytes. "hi" gives 02 00 02 68 69.
Bytes String(const std::string& text) {
  Bytes out(3 + text.size());
  out[0] = 0x02;
  out[2] = static_cast<uint8_t>(text.size());
  std::copy(text.begin(), text.end(), out.begin() + 3);
  return out;
}

// A property's name: a string without its marker.
Bytes Name(const std::string& text) {
  // Dropping the first byte leaves length and text, so "k" becomes 00 01 6B.
  const Bytes string = String(text);
  return Bytes(string.begin() + 1, string.end());
}

// Marker 0x00, then the big-endian double 1.0.
const Bytes kNumber = {0x00, 0x3F, 0xF0, 0, 0, 0, 0, 0, 0};
// An empty name, two zero length bytes, followed by the object end marker 0x09.
const Bytes kEnd = {0, 0, 0x09};

// An object holding an object, depth times over.
Bytes Nested(int depth) {
  Bytes out;
  for (int i = 0; i < depth; ++i) {
    // Opens one level whose property "a" has no value yet; the next level, or the number after the
    // loop, supplies it. Nested(1) is 03 00 01 61, the number, then 00 00 09.
    out = out + Bytes{0x03} + Name("a");
  }
  out = out + kNumber;
  for (int i = 0; i < depth; ++i) {
    out = out + kEnd;
  }
  return out;
}

// A buffer passes when it is empty or a run of complete values, and fails as a whole for a single
// bad or truncated one. The pair of 16 and 17 levels pins the exact nesting limit.
TEST(Amf0Check, AcceptsWholeAmf0ValuesOnly) {
  const Bytes connectAnswer = String("_result") + kNumber + Bytes{0x03} + Name("fmsVer") +
                              String("FMS/3,0,1,123") + kEnd + Bytes{0x03} + Name("level") +
                              String("status") + kEnd;
  const struct {
    const char* what;
    Bytes data;
    bool plain;
  } cases[] = {
      {"nothing", {}, true},
      {"a connect answer", connectAnswer, true},
      {"null, undefined, boolean, date", Bytes{0x05, 0x06, 0x01, 0x01, 0x0B, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
       true},
      {"an ECMA array", Bytes{0x08, 0, 0, 0, 1} + Name("k") + kNumber + kEnd, true},
      {"a strict array of two", Bytes{0x0A, 0, 0, 0, 2} + kNumber + String("x"), true},
      {"a long string", Bytes{0x0C, 0, 0, 0, 2, 'h', 'i'}, true},
      {"a string ending in its name", String("hi"), true},
      {"objects nested as deep as allowed", Nested(16), true},
      {"objects nested deeper", Nested(17), false},
      {"a string cut short", Bytes{0x02, 0, 5, 'h', 'i'}, false},
      {"a number cut short", Bytes{0x00, 1, 2, 3}, false},
      {"an object without its end", Bytes{0x03} + Name("k") + kNumber, false},
      {"a strict array counting more than it holds", Bytes{0x0A, 0xFF, 0xFF, 0xFF, 0xFF} + kNumber, false},
      {"an AMF3 switch", String("hi") + kNumber + Bytes{0x05, 0x11, 0x0A, 0x0B, 0x7F}, false},
      {"an AMF3 switch inside an object", Bytes{0x03} + Name("k") + Bytes{0x11, 0x01} + kEnd, false},
      {"a reserved marker", Bytes{0x04}, false},
      {"an object end outside an object", Bytes{0x09}, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(IsPlainAmf0(c.data.data(), c.data.size()), c.plain) << c.what;
  }
}

}  // namespace
