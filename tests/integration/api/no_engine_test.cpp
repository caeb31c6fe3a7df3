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
#include "loaded_module.h"

namespace {

using namespace host_test;

TEST(HostWithoutAudioEngine, InitializedFailsAndSaysWhy) {
  namespace fs = std::filesystem;
  const fs::path built = fs::path(KAVO_MODULE_PATH).parent_path();
  std::string pattern = (fs::temp_directory_path() / "kavo-no-engine-XXXXXX").string();
  ASSERT_NE(mkdtemp(pattern.data()), nullptr);
  const fs::path folder = pattern;
  for (const char* name : {"libKavoVideo.so", "libx264Encoder.so", "libX264Decoder.so", "libAEnc.so"}) {
    fs::copy_file(built / name, folder / name);
  }
  const Module module((folder / "libKavoVideo.so").c_str());
  ASSERT_NE(module.handle, nullptr) << dlerror();
  ASSERT_TRUE(module.Complete());
  module.setLogSink(&CaptureLog);
  IKVideoCoreBase* core = nullptr;
  ASSERT_TRUE(module.getInterface(nullptr, &core));
  EXPECT_FALSE(core->Initialized());
  module.freeInstance(core);
  bool logged = false;
  for (const std::string& line : LogLines()) {
    logged = logged || line.find("] vc: GetAudioEngine Faild!\n") != std::string::npos;
  }
  EXPECT_TRUE(logged);
  fs::remove_all(folder);
}

}  // namespace
