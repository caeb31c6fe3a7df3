// SPDX-License-Identifier: GPL-2.0-or-later
#include "utf_text.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Checks the conversions between UTF-8 and UTF-16 in both directions. Valid text has to survive
// the round trip, including a character that needs a surrogate pair, and malformed input has to
// become U+FFFD.
TEST(KvstudioUtfText, CommandLineUtf8BecomesUtf16AndBack) {
  const struct {
    std::string utf8;
    std::u16string utf16;
  } cases[] = {
      {"rtmp://host/live/key", u"rtmp://host/live/key"},
      {"rtmp://h\xc3\xb6st/\xe7\x9b\xb4\xe6\x92\xad/k", u"rtmp://h\u00f6st/\u76f4\u64ad/k"},
      {"\xf0\x9f\x8e\xa5", u"\U0001F3A5"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Utf16(c.utf8), c.utf16) << c.utf8;
    EXPECT_EQ(Utf8(c.utf16.c_str()), c.utf8) << c.utf8;
  }
}

// The number of replacements matters: the encoded surrogate ED A0 80 gives one, while F5 80 80 80
// gives one for each of its four bytes.
TEST(KvstudioUtfText, InvalidSequencesBecomeTheReplacementCharacter) {
  const struct {
    std::string utf8;
    std::u16string utf16;
  } cases[] = {
      {"a\xff"
       "b",
       u"a\ufffdb"},
      {"\xc3", u"\ufffd"},
      {"\xc0\xaf", u"\ufffd\ufffd"},  // overlong
      {"\xed\xa0\x80", u"\ufffd"},    // a surrogate
      {"\xf5\x80\x80\x80", u"\ufffd\ufffd\ufffd\ufffd"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Utf16(c.utf8), c.utf16);
  }
  // Utf8 gets just a pointer, so the array needs its closing 0. EF BF BD is U+FFFD in UTF-8.
  const char16_t lone[] = {u'x', 0xD800, u'y', 0};
  EXPECT_EQ(Utf8(lone), "x\xef\xbf\xbdy");
}

}  // namespace
