// SPDX-License-Identifier: GPL-2.0-or-later
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "runtime/debug_log.h"

namespace {

// Checks the text that DebugLog and DebugPrint hand to the log sink, by installing Capture as the
// sink and comparing the lines it gathers. SetUp empties the shared list before each test, and
// TearDown takes the sink away so that later output no longer lands in it.
std::vector<std::string> g_lines;
void Capture(const char* text) { g_lines.emplace_back(text); }

class DebugLogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_lines.clear();
    SetLogSink(&Capture);
  }
  void TearDown() override { SetLogSink(nullptr); }
};

TEST_F(DebugLogTest, LogLineCarriesTimeWithTenthsAndLineEnd) {
  DebugLog("vc: %s(%d)", "EnableHoriFlip", 1);
  ASSERT_EQ(g_lines.size(), 1u);
  // The fourth field is the tenth of a second: 0000 to 0009.
  EXPECT_TRUE(
      std::regex_match(g_lines[0], std::regex(R"(\[\d\d:\d\d:\d\d 000\d\] vc: EnableHoriFlip\(1\)\n)")))
      << g_lines[0];
}

TEST_F(DebugLogTest, PrintIsUnchangedAndLongMessagesAreCut) {
  DebugPrint("plain");
  const std::string huge(10000, 'x');
  DebugPrint("%s", huge.c_str());
  DebugLog("%s", huge.c_str());
  ASSERT_EQ(g_lines.size(), 3u);
  EXPECT_EQ(g_lines[0], "plain");
  // DebugPrint cuts 10000 characters to 4095 and adds neither prefix nor line end.
  EXPECT_EQ(g_lines[1].size(), 4095u);
  // Prefix (16) + 4095 characters + line feed.
  EXPECT_EQ(g_lines[2].size(), 16u + 4095u + 1u);
  EXPECT_EQ(g_lines[2].back(), '\n');
}

}  // namespace
