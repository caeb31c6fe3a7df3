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
#include "loaded_module.h"

namespace {

using namespace host_test;

TEST(HostThroughLink, FindsTheCompanionsBesideTheRealFile) {
  namespace fs = std::filesystem;
  std::string pattern = (fs::temp_directory_path() / "kavo-linked-XXXXXX").string();
  ASSERT_NE(mkdtemp(pattern.data()), nullptr);
  const fs::path folder = pattern;
  fs::create_symlink(KAVO_MODULE_PATH, folder / "libKavoVideo.so");
  const Module module((folder / "libKavoVideo.so").c_str());
  ASSERT_NE(module.handle, nullptr) << dlerror();
  ASSERT_TRUE(module.Complete());
  module.setLogSink(&CaptureLog);
  IKVideoCoreBase* core = nullptr;
  ASSERT_TRUE(module.getInterface(nullptr, &core));
  EXPECT_TRUE(core->Initialized());
  core->Cleanup();
  module.freeInstance(core);
  for (const std::string& line : LogLines()) {
    EXPECT_EQ(line.find("GetAudioEngine Faild!"), std::string::npos) << line;
  }
  fs::remove_all(folder);
}

}  // namespace
