// SPDX-License-Identifier: GPL-2.0-or-later
#include "capture/media_type_table.h"

#include <gtest/gtest.h>

#include <set>

namespace {

// Checks the table that turns four-character codes into format numbers, row by row against a
// written-out copy, then through the lookup, and last the byte order of the codes themselves.
struct Row {
  const char* fourcc;
  int32_t format;
};

// The preference order the webcam driver walks.
constexpr Row kExpected[kMediaTypeCount] = {
    {"BGR3", 21}, {"XR24", 19}, {"YU12", 1},  {"YV12", 12}, {"YUYV", 8}, {"YUNV", 9},
    {"YVYU", 10}, {"UYVY", 11}, {"MJPG", 26}, {"AR24", 20}, {"Y411", 3}, {"Y41P", 7},
    {"RGBP", 14}, {"RGBO", 13}, {"Y422", 2},  {"IYUV", 0},
};

// Reads four characters, so s must have at least that many.
uint32_t Code(const char* s) { return FourCharCode(s[0], s[1], s[2], s[3]); }

TEST(MediaTypeTable, RowsInPreferenceOrderAndEachFoundByItsCode) {
  std::set<uint32_t> seen;
  for (int i = 0; i < kMediaTypeCount; ++i) {
    SCOPED_TRACE(kExpected[i].fourcc);
    EXPECT_EQ(kMediaTypeTable[i].fourcc, Code(kExpected[i].fourcc));
    EXPECT_EQ(kMediaTypeTable[i].format, kExpected[i].format);
    EXPECT_EQ(LookupMediaType(Code(kExpected[i].fourcc)), kExpected[i].format);
    // insert reports false for a code already in the set, which a lookup could never reach in its
    // second row.
    EXPECT_TRUE(seen.insert(kMediaTypeTable[i].fourcc).second) << "duplicate row";
  }
}

TEST(MediaTypeTable, UnknownCodesGiveMinusOne) {
  // The lower case "yuyv" shows that case counts, since "YUYV" is in the table.
  for (const char* fourcc : {"NV12", "H264", "GREY", "yuyv"}) {
    EXPECT_EQ(LookupMediaType(Code(fourcc)), -1) << fourcc;
  }
  EXPECT_EQ(LookupMediaType(0), -1);
}

TEST(MediaTypeTable, FourCharCodeMatchesTheV4l2Layout) {
  // v4l2_fourcc('Y','U','Y','V') is 0x56595559.
  EXPECT_EQ(FourCharCode('Y', 'U', 'Y', 'V'), 0x56595559u);
}

}  // namespace
