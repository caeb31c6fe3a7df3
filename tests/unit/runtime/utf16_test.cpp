// SPDX-License-Identifier: GPL-2.0-or-later
#include <gtest/gtest.h>

#include "runtime/utf16.h"

namespace {

// Checks that the bounded copy keeps its terminator inside the field, and that text survives the
// way from UTF-16 to UTF-8 and back, with damaged input replaced rather than dropped.
TEST(Utf16Test, CopyIsBoundedAndTerminated) {
  char16_t field[4];
  CopyUtf16(field, 4, u"abcdef");
  EXPECT_EQ(std::u16string(field), u"abc");
  CopyUtf16(field, 4, nullptr);
  EXPECT_EQ(field[0], u'\0');
  EXPECT_EQ(Utf16Length(u"abcdef", 3), 3u);
}

TEST(Utf16Test, ConvertsBothWays) {
  const char16_t text[] = u"K\u00e4se \u20ac \U0001F600";
  const std::string utf8 = Utf16ToUtf8(text, 100);
  EXPECT_EQ(utf8, "K\xc3\xa4se \xe2\x82\xac \xf0\x9f\x98\x80");
  EXPECT_EQ(Utf8ToUtf16(utf8), std::u16string(text));
  // Unpaired surrogates and broken bytes become the replacement character.
  const char16_t lone[] = {0xD800, u'a', 0};
  EXPECT_EQ(Utf16ToUtf8(lone, 10),
            "\xef\xbf\xbd"
            "a");
  EXPECT_EQ(Utf8ToUtf16("\xff"
                        "b"),
            u"\ufffdb");
  // A three-byte sequence cut after two bytes gives one replacement for each byte left.
  EXPECT_EQ(Utf8ToUtf16("\xe2\x82"), u"\ufffd\ufffd");
}

}  // namespace
