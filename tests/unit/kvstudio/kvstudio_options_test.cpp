// SPDX-License-Identifier: GPL-2.0-or-later
#include "kvstudio_options.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Checks how ParseKvstudioOptions reads --region as x,y,width,height. A region is taken when its
// size is positive and its right and bottom edges still fit an int32; three numbers or a trailing
// comma are refused. The return value, hasRegion and the error text have to agree.
TEST(KvstudioOptions, RegionIsTakenOnlyWhenItsEdgesFitInt32) {
  const struct {
    const char* region;
    bool taken;
  } cases[] = {
      {"10,20,640,480", true},
      {"-100,-50,300,200", true},
      {"2147483547,0,100,10", true},  // right edge at the largest int32
      {"0,0,0,10", false},
      {"0,0,10,-5", false},
      {"2000000000,0,2000000000,10", false},
      {"0,2147483647,10,1", false},
      {"0,0,4294967306,10", false},  // a width beyond int32 that wraps to 10
      {"0,0,10,10,", false},
      {"0,0,10", false},
  };
  for (const auto& c : cases) {
    std::string option = "--region", value = c.region;
    // The parser gets mutable char pointers, hence the std::string copies. Slot 0, the program
    // name by convention, is null and still counts towards the 3.
    char* argv[] = {nullptr, option.data(), value.data()};
    KvstudioOptions options;
    std::string error;
    EXPECT_EQ(ParseKvstudioOptions(3, argv, &options, &error), c.taken) << c.region;
    EXPECT_EQ(options.hasRegion, c.taken) << c.region;
    EXPECT_EQ(error.empty(), c.taken) << c.region;
  }
}

TEST(KvstudioOptions, RegionKeepsItsOriginAndSize) {
  // A negative origin must survive parsing with its sign.
  std::string option = "--region", value = "-100,-50,300,200";
  char* argv[] = {nullptr, option.data(), value.data()};
  KvstudioOptions options;
  std::string error;
  ASSERT_TRUE(ParseKvstudioOptions(3, argv, &options, &error)) << error;
  EXPECT_EQ(options.regionX, -100);
  EXPECT_EQ(options.regionY, -50);
  EXPECT_EQ(options.regionWidth, 300);
  EXPECT_EQ(options.regionHeight, 200);
}

}  // namespace
