// SPDX-License-Identifier: GPL-2.0-or-later
#include "transmit/rtmp_log.h"

#include <gtest/gtest.h>
#include <librtmp/log.h>
#include <librtmp/rtmp.h>

#include <string>
#include <vector>

#include "runtime/debug_log.h"

namespace {

// Shared by the whole process, so a test clears it before it starts capturing.
std::vector<std::string> g_lines;
void Capture(const char* text) { g_lines.emplace_back(text); }

// "key" is also the start of "key-longer": replacing the shorter secret first would leave
// "-longer" in the text. The empty entry must match nothing, and "pwpw" must give two marks.
TEST(RtmpLog, RedactsEverySecretWholeAndLeavesTheRest) {
  SetRtmpLogSecrets({"key", "", "key-longer", "pw"});
  EXPECT_EQ(RedactRtmpSecrets("Parsed playpath: key-longer, key again, pwpw"),
            "Parsed playpath: <redacted>, <redacted> again, <redacted><redacted>");
  EXPECT_EQ(RedactRtmpSecrets("nothing here"), "nothing here");
  // The list of secrets outlives the test, so it is emptied here, and the next check proves that
  // this takes effect.
  SetRtmpLogSecrets({});
  EXPECT_EQ(RedactRtmpSecrets("key"), "key");
}

TEST(RtmpLog, LibraryLinesGoThroughOurLogRedactedAndHexDumpsNever) {
  g_lines.clear();
  SetLogSink(Capture);
  SetRtmpLogSecrets({"s3cret"});
  InstallRtmpLogCallback();
  RTMP_Log(RTMP_LOGDEBUG, "Parsed playpath: %s", "s3cret");
  RTMP_Log(RTMP_LOGDEBUG2, "packet dump %s", "s3cret");
  const uint8_t bytes[] = {'s', '3', 'c', 'r', 'e', 't'};
  RTMP_LogHex(RTMP_LOGDEBUG2, bytes, sizeof bytes);
  LogReceivedRtmpMessage(RTMP_PACKET_TYPE_SERVER_BW);
  LogReceivedRtmpMessage(RTMP_PACKET_TYPE_INVOKE);
  // Sink and secrets are reset before the assertions, because a failing ASSERT_EQ returns at once
  // and would leave Capture installed.
  SetLogSink(nullptr);
  SetRtmpLogSecrets({});
  // Of the five calls above, the debug line and the server bandwidth message arrive; the packet
  // dump, the hex dump and the invoke message do not.
  ASSERT_EQ(g_lines.size(), 2u);
  EXPECT_NE(g_lines[0].find("Parsed playpath: <redacted>"), std::string::npos);
  EXPECT_EQ(g_lines[1], "**************>>>>>>>>>HandleServerBW");
}

}  // namespace
