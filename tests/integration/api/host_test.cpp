// SPDX-License-Identifier: GPL-2.0-or-later
// A host that loads the module the way a chat client does.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <regex>
#include <string>
#include <vector>

#include "kavo/video_core.h"
#include "loaded_module.h"

namespace {

using namespace host_test;

// Scans the captured lines under the log lock for one that matches as a whole: a time and a
// four-digit number in brackets, the message, a newline. The message's own brackets, dots and the
// like are escaped first, so "vc: Cleanup()" is searched as "vc: Cleanup\(\)". A mere part of a
// logged line does not match.
bool Logged(const std::string& message) {
  std::lock_guard<std::mutex> guard(g_logMutex);
  const std::regex line(R"(\[\d\d:\d\d:\d\d 000\d\] )" +
                        std::regex_replace(message, std::regex(R"([()\[\].*+?])"), R"(\$&)") + "\n");
  for (const std::string& text : g_log) {
    if (std::regex_match(text, line)) {
      return true;
    }
  }
  return false;
}

// Loaded on first use and then shared by the tests of this process; Module has no destructor, so
// the library stays open between them.
Module& TheModule() {
  static Module module(KAVO_MODULE_PATH);
  return module;
}

// Appends under a mutex, so that events may arrive on a thread other than the test's.
class RecordingNotify : public IKVideoCoreNotify {
 public:
  void OnNotify(int32_t type, int32_t a, intptr_t b, intptr_t c) override {
    std::lock_guard<std::mutex> guard(mutex);
    events.push_back({type, a, b, c});
  }
  void OnReserved1(intptr_t) override {}
  void OnReserved2(intptr_t) override {}
  struct Event {
    int32_t type, a;
    intptr_t b, c;
  };
  std::mutex mutex;
  std::vector<Event> events;
};

class HostTest : public ::testing::Test {
 protected:
  // A failed ASSERT here keeps the test body from running, so the bodies use the function pointers
  // without checking them. Clearing the log last leaves each test only the lines written from then
  // on.
  void SetUp() override {
    Module& module = TheModule();
    ASSERT_NE(module.handle, nullptr) << dlerror();
    ASSERT_NE(module.getInterface, nullptr);
    ASSERT_NE(module.freeInstance, nullptr);
    ASSERT_NE(module.setLogSink, nullptr);
    module.setLogSink(&CaptureLog);
    std::lock_guard<std::mutex> guard(g_logMutex);
    g_log.clear();
  }
};

TEST_F(HostTest, CreatesDistinctObjectsAndRefusesNullOut) {
  Module& module = TheModule();
  EXPECT_FALSE(module.getInterface(nullptr, nullptr));
  IKVideoCoreBase* first = nullptr;
  IKVideoCoreBase* second = nullptr;
  ASSERT_TRUE(module.getInterface(nullptr, &first));
  ASSERT_TRUE(module.getInterface(nullptr, &second));
  EXPECT_NE(first, second);
  module.freeInstance(first);
  module.freeInstance(second);
  module.freeInstance(nullptr);
  EXPECT_TRUE(Logged("vc: NewVideoInstance()"));
  EXPECT_TRUE(Logged("vc: ~NewVideoInstance()"));
}

TEST_F(HostTest, LifeFromSettingsToCleanup) {
  Module& module = TheModule();
  IKVideoCoreBase* core = nullptr;
  ASSERT_TRUE(module.getInterface(nullptr, &core));
  // Lives on the test's stack and outlasts the core, which is freed before the test returns.
  RecordingNotify notify;
  core->SetNotify(&notify);

  RtmpServerSettings server{};
  const std::u16string shortUrl = u"rtmp://a/b";  // 10 characters
  // Leaves out the final "b"; the zeroed settings supply the terminator, so the URL has 9
  // characters, one too few to be accepted.
  std::copy(shortUrl.begin(), shortUrl.end() - 1, server.url);
  EXPECT_FALSE(core->SetRTMPServer(&server));  // 9 characters
  std::copy(shortUrl.begin(), shortUrl.end(), server.url);
  EXPECT_TRUE(core->SetRTMPServer(&server));
  core->SetPreviewMode(3);
  core->EnableHoriFlip(true);
  EXPECT_TRUE(core->IsHoriFlip());
  EXPECT_FALSE(core->IsVertFlip());

  // Tests the limit from both sides: 511 units pass, and the one appended below makes 512, which
  // is refused.
  std::u16string device(511, u'x');
  EXPECT_TRUE(core->SetVideoCapDevice(device.c_str()));
  device.push_back(u'x');
  EXPECT_FALSE(core->SetVideoCapDevice(device.c_str()));
  EXPECT_FALSE(core->SetVideoCapDevice(u""));
  EXPECT_FALSE(core->SetVideoCapDevice(nullptr));

  VideoQuality* quality = core->GetVideoQuail();
  ASSERT_NE(quality, nullptr);
  EXPECT_EQ(quality->keyParam, 10);
  EXPECT_EQ(quality->bitRate, 100);
  EXPECT_EQ(quality->frameRate, 10);
  EXPECT_EQ(quality->level, 2);

  ASSERT_TRUE(core->Initialized());
  EXPECT_EQ(core->GetState(), 0);
  // Nothing starts without a preview.
  EXPECT_FALSE(core->StartPublish(0, nullptr));
  EXPECT_FALSE(core->StartRecord(u"never.flv"));
  core->Cleanup();
  module.freeInstance(core);

  // Checked after the core is freed, since the captured lines belong to the test program. The
  // order of the lines is not tested.
  for (const char* line :
       {"vc: SetNotify()", "vc: SetRTMPServer()", "vc: SetPreviewMode()", "vc: EnableHoriFlip(1)",
        "vc: IsHoriFlip()", "vc: IsVertFlip()", "vc: SetVideoCapDevice()", "vc: GetVideoQuail()",
        "vc: Initialized()", "StartPublish(hWnd=0)", "vc: StartPublish(): State is State_StopPreview!",
        "vc: StartRecord()", "vc: Cleanup()", "vc: StopPreview()", "vc: StopPreview() is OK!",
        "vc: Cleanup() OK!"}) {
    EXPECT_TRUE(Logged(line)) << line;
  }
  EXPECT_FALSE(Logged("vc: StopPreview() Event Notify "));
}

TEST_F(HostTest, TestReportCapacities) {
  Module& module = TheModule();
  IKVideoCoreBase* core = nullptr;
  ASSERT_TRUE(module.getInterface(nullptr, &core));
  PublishTestReport report;
  // The fill pattern shows whether a refused call wrote to the report: field five must still read
  // 0xABABABAB, and count must still be -1.
  memset(&report, 0xAB, sizeof report);
  PublishTestSample samples[2];
  int32_t count = -1;
  EXPECT_FALSE(core->GetTestReport(&report, samples, 0, &count));
  EXPECT_EQ(count, -1);
  EXPECT_EQ(report.five, static_cast<int32_t>(0xABABABAB));
  EXPECT_FALSE(core->GetTestReport(&report, nullptr, 2, &count));
  ASSERT_TRUE(core->GetTestReport(&report, samples, 2, &count));
  EXPECT_EQ(count, 0);
  EXPECT_EQ(report.sampleCount, 0);
  EXPECT_EQ(report.five, 5);
  module.freeInstance(core);
}

// A host sees the three functions and the interface class, nothing of the
// module's inside.
TEST(ModuleSymbols, OnlyTheInterfaceIsExported) {
  const std::string command = std::string("nm -DC --defined-only ") + KAVO_MODULE_PATH;
  FILE* pipe = popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::vector<std::string> names;
  char line[1024];
  while (fgets(line, sizeof line, pipe) != nullptr) {
    std::string text(line);
    text.erase(text.find_last_not_of("\n") + 1);
    // Each line reads address, type, name, so the name starts after the second space:
    // "0000000000001139 T kvGetInterface" gives "kvGetInterface". Cutting at the last space would
    // break demangled names such as "vtable for IKVideoCoreBase".
    names.push_back(text.substr(text.find(' ', text.find(' ') + 1) + 1));
  }
  // A non-zero status means that nm failed, and its list of names would prove nothing.
  ASSERT_EQ(pclose(pipe), 0);
  for (const char* expected : {"kvGetInterface", "kvFreeInstance", "kvSetLogSink",
                               "typeinfo for IKVideoCoreBase", "vtable for IKVideoCoreBase"}) {
    EXPECT_NE(std::find(names.begin(), names.end(), expected), names.end()) << expected;
  }
  // The reverse check: a name outside the interface fails the test. rfind with position 0 matches
  // only a leading "kv"; the class's typeinfo and vtable pass by the second condition.
  for (const std::string& name : names) {
    EXPECT_TRUE(name.rfind("kv", 0) == 0 || name.find("IKVideoCore") != std::string::npos) << name;
  }
}

}  // namespace
