// SPDX-License-Identifier: GPL-2.0-or-later
// The audio engine library is looked for beside the module: a copy of the
// module in a folder without it cannot start. A process of its own, so
// that no other copy of the module is loaded already.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>
#include <vector>

#include "kavo/video_core.h"

namespace {

std::vector<std::string> g_log;
void CaptureLog(const char* text) { g_log.emplace_back(text); }

TEST(HostWithoutAudioEngine, InitializedFailsAndSaysWhy) {
  namespace fs = std::filesystem;
  const fs::path built = fs::path(KAVO_MODULE_PATH).parent_path();
  std::string pattern = (fs::temp_directory_path() / "kavo-no-engine-XXXXXX").string();
  ASSERT_NE(mkdtemp(pattern.data()), nullptr);
  const fs::path folder = pattern;
  for (const char* name : {"libKavoVideo.so", "libx264Encoder.so", "libX264Decoder.so", "libAEnc.so"}) {
    fs::copy_file(built / name, folder / name);
  }
  void* module = dlopen((folder / "libKavoVideo.so").c_str(), RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(module, nullptr) << dlerror();
  auto setLogSink = reinterpret_cast<void (*)(void (*)(const char*))>(dlsym(module, "kvSetLogSink"));
  auto getInterface = reinterpret_cast<bool (*)(void*, IKVideoCoreBase**)>(dlsym(module, "kvGetInterface"));
  auto freeInstance = reinterpret_cast<void (*)(IKVideoCoreBase*)>(dlsym(module, "kvFreeInstance"));
  ASSERT_TRUE(setLogSink && getInterface && freeInstance);
  setLogSink(&CaptureLog);
  IKVideoCoreBase* core = nullptr;
  ASSERT_TRUE(getInterface(nullptr, &core));
  EXPECT_FALSE(core->Initialized());
  freeInstance(core);
  bool logged = false;
  for (const std::string& line : g_log) {
    logged = logged || line.find("] vc: GetAudioEngine Faild!\n") != std::string::npos;
  }
  EXPECT_TRUE(logged);
  fs::remove_all(folder);
}

}  // namespace
