// SPDX-License-Identifier: GPL-2.0-or-later
#include "codec/audio_encoder_holder.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "codec/audio_encoder_library.h"
#include "runtime/module_directory.h"
#include "unit/codec/support/codec_test_support.h"

namespace {

// These tests check the life of the audio encoder: the holder loads the encoder library on Open,
// encodes PCM blocks, and lets the library go on Close or when Open fails. Failure cases place
// unusable libraries in a temporary folder, while the others use the real one from the module's
// directory. Blocks are 8192 bytes of 16-bit stereo, that is 2048 sample pairs. An encoder may
// need several blocks before its first output, so tests feed it until frames appear.
constexpr int kBlockBytes = 8192;

// Gives an empty string when the module directory cannot be found.
std::string BuildFolder() {
  std::string folder;
  return GetModuleDirectory(&folder) ? folder : std::string();
}

// True while the file is mapped into the process.
bool IsMapped(const std::string& path) {
  // RTLD_NOLOAD never loads the file; it yields a handle only if the library is already resident.
  // That handle adds a reference, which the dlclose below must give back, or the check itself
  // would keep the library loaded.
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
  if (handle == nullptr) {
    return false;
  }
  dlclose(handle);
  return true;
}

std::vector<uint8_t> ToneBlock(int blockIndex) {
  std::vector<uint8_t> block(kBlockBytes);
  for (int i = 0; i < kBlockBytes / 4; ++i) {
    // Time runs on across blocks: block 1 starts at sample 2048, so successive blocks join into
    // one unbroken 440 Hz tone.
    const double t = static_cast<double>(blockIndex * (kBlockBytes / 4) + i) / 44100.0;
    const auto sample = static_cast<int16_t>(8000.0 * std::sin(2.0 * M_PI * 440.0 * t));
    memcpy(&block[i * 4], &sample, 2);
    memcpy(&block[i * 4 + 2], &sample, 2);
  }
  return block;
}

// Each way the library can be unusable: the open fails and nothing of the
// library stays loaded.
TEST(AudioEncoderHolderTest, OpenFailsCleanlyWhenTheLibraryIsUnusable) {
  struct Case {
    const char* name;
    const char* standIn;  // file in the build folder placed as libAEnc.so; null: none
  };
  const Case cases[] = {
      {"no library", nullptr},
      {"no entry point", "libaenc_without_entry.so"},
      {"entry point returns false", "libaenc_refusing.so"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    codec_test::TempFolder folder;
    ASSERT_FALSE(folder.path().empty());
    std::string standIn;
    if (c.standIn != nullptr) {
      standIn = BuildFolder() + "/" + c.standIn;
      ASSERT_TRUE(std::filesystem::exists(standIn)) << standIn;
      std::filesystem::copy_file(standIn, folder.path() + "/libAEnc.so");
    }
    // The library is told to look in the temporary folder, so the real one in the build folder
    // cannot be picked up instead.
    AudioEncoderLibrary library(folder.path());
    AudioEncoderHolder holder(library);
    EXPECT_FALSE(holder.Open(2, 16, 44100));
    EXPECT_FALSE(holder.IsOpen());
    EXPECT_FALSE(library.IsLoaded());
    EXPECT_FALSE(IsMapped(folder.path() + "/libAEnc.so"));
    std::vector<uint8_t> out(1024);
    int32_t length = 0;
    const std::vector<uint8_t> pcm = ToneBlock(0);
    // Encoding on a holder that failed to open must be refused even though all the arguments are
    // valid.
    EXPECT_FALSE(holder.Encode(pcm.data(), kBlockBytes, out.data(), 1024, &length));
  }
}

TEST(AudioEncoderHolderTest, RefusedFormatUnloadsTheLibrary) {
  AudioEncoderLibrary library;
  AudioEncoderHolder holder(library);
  // The library itself is usable here; it is the 8-bit sample format that makes Open fail, and the
  // library has to be unloaded again.
  EXPECT_FALSE(holder.Open(2, 8, 44100));
  EXPECT_FALSE(library.IsLoaded());
  EXPECT_FALSE(IsMapped(BuildFolder() + "/libAEnc.so"));
}

// The real library from the module's directory: blocks of 1024 bytes or
// less are refused; Close unloads the library and a new Open loads it again.
TEST(AudioEncoderHolderTest, EncodesFromTheModuleDirectoryAndRefusesShortBlocks) {
  AudioEncoderHolder holder;
  ASSERT_TRUE(holder.Open(2, 16, 44100));
  EXPECT_TRUE(AudioEncoderLibrary::Instance().IsLoaded());
  EXPECT_EQ(AudioEncoderLibrary::Instance().Load(), AudioEncoderLibrary::Instance().Load())
      << "one object while loaded";
  std::vector<uint8_t> out(4096);
  int32_t length = 0;
  int block = 0;
  while (!holder.Encode(ToneBlock(block).data(), kBlockBytes, out.data(), 4096, &length)) {
    // Allows five blocks, 0 to 4, for the encoder to produce its first output before the test
    // gives up.
    ASSERT_LT(++block, 5);
  }
  const std::vector<uint8_t> pcm = ToneBlock(++block);
  // Exactly 1024 bytes is the largest size still refused.
  EXPECT_FALSE(holder.Encode(pcm.data(), 1024, out.data(), 4096, &length));
  EXPECT_FALSE(holder.Encode(nullptr, kBlockBytes, out.data(), 4096, &length));
  EXPECT_FALSE(holder.Encode(pcm.data(), kBlockBytes, nullptr, 4096, &length));
  EXPECT_TRUE(holder.Encode(pcm.data(), kBlockBytes, out.data(), 4096, &length));
  EXPECT_GT(length, 0);

  holder.Close();
  EXPECT_FALSE(holder.IsOpen());
  EXPECT_FALSE(AudioEncoderLibrary::Instance().IsLoaded());
  EXPECT_FALSE(holder.Encode(pcm.data(), kBlockBytes, out.data(), 4096, &length));
  ASSERT_TRUE(holder.Open(2, 16, 44100));
  holder.Close();
}

}  // namespace

namespace {

// A 44.1 kHz stream makes two frames of each 2048-frame block: the second
// waits for TakeFrame, and none is left after it.
TEST(AudioEncoderHolderTest, ChosenStreamHandsOutEveryFrameOfABlock) {
  AudioEncoderHolder holder;
  ASSERT_TRUE(holder.Open(2, 16, 44100, AacStreamFormat{44100, 2}));
  std::vector<uint8_t> out(8192);
  int32_t length = 0;
  int frames = 0;
  for (int block = 0; block < 20; ++block) {
    // Encode hands out the first frame of a block and TakeFrame the rest, until it returns false;
    // a block that yields nothing skips the loop.
    for (bool got = holder.Encode(ToneBlock(block).data(), kBlockBytes, out.data(), 8192, &length); got;
         got = holder.TakeFrame(out.data(), 8192, &length)) {
      ++frames;
    }
  }
  // An AAC frame covers 1024 samples per channel, so 20 blocks of 2048 make 40 frames.
  EXPECT_NEAR(frames, 40, 2) << "start-up delay only";
  EXPECT_FALSE(holder.TakeFrame(out.data(), 8192, &length));
  holder.Close();
  EXPECT_FALSE(holder.TakeFrame(out.data(), 8192, &length));
}

}  // namespace
