// SPDX-License-Identifier: GPL-2.0-or-later
// A host that loads the module through a link in another folder (as the
// development link in the linker's folder is) still finds the companions
// beside the module's real file. A process of its own, so that no other
// copy of the module is loaded already.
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

TEST(HostThroughLink, FindsTheCompanionsBesideTheRealFile) {
  namespace fs = std::filesystem;
  std::string pattern = (fs::temp_directory_path() / "kavo-linked-XXXXXX").string();
  ASSERT_NE(mkdtemp(pattern.data()), nullptr);
  const fs::path folder = pattern;
  fs::create_symlink(KAVO_MODULE_PATH, folder / "libKavoVideo.so");
  void* module = dlopen((folder / "libKavoVideo.so").c_str(), RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(module, nullptr) << dlerror();
  auto setLogSink = reinterpret_cast<void (*)(void (*)(const char*))>(dlsym(module, "kvSetLogSink"));
  auto getInterface = reinterpret_cast<bool (*)(void*, IKVideoCoreBase**)>(dlsym(module, "kvGetInterface"));
  auto freeInstance = reinterpret_cast<void (*)(IKVideoCoreBase*)>(dlsym(module, "kvFreeInstance"));
  ASSERT_TRUE(setLogSink && getInterface && freeInstance);
  setLogSink(&CaptureLog);
  IKVideoCoreBase* core = nullptr;
  ASSERT_TRUE(getInterface(nullptr, &core));
  EXPECT_TRUE(core->Initialized());
  core->Cleanup();
  freeInstance(core);
  for (const std::string& line : g_log) {
    EXPECT_EQ(line.find("GetAudioEngine Faild!"), std::string::npos) << line;
  }
  fs::remove_all(folder);
}

}  // namespace
