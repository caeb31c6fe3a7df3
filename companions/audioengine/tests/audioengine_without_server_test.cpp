// SPDX-License-Identifier: GPL-2.0-or-later
// The engine with no sound server: an empty list, server devices refused,
// the test tone working, and stopping and releasing in every order.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

#include "block_recorder.h"
#include "engine_library.h"

namespace {

using namespace std::chrono_literals;

// Drives the engine with PULSE_SERVER pointing at a socket where no server answers. One group of
// tests expects listing and selection to fail cleanly and to be logged; the others capture the
// built-in tone, which needs no server, and check its samples, its pace and the ways to end a
// capture. StartTone does the common sequence of reset, select, get a capturer, set the recorder
// and start. Each test must end its own delivery before it returns, because the capture thread
// writes into the fixture's recorder.
constexpr size_t kBlockBytes = 8192;
constexpr int kSampleRate = 44100;
constexpr uint8_t kTestIdOfNoDevice[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};

// What the library writes to standard error while it lives.
class StandardErrorCapture {
 public:
  explicit StandardErrorCapture(const std::filesystem::path& file) : file_(file) {
    // Flushed first so that text already buffered still goes to the old target.
    fflush(stderr);
    // Keeps the original standard error open under another number for Restore.
    saved_ = dup(STDERR_FILENO);
    const int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(fd, STDERR_FILENO);
    // Descriptor 2 now refers to the file, so this one is no longer needed.
    close(fd);
  }
  ~StandardErrorCapture() { Restore(); }
  std::string Text() {
    // Flushes what is pending into the file before it is read. It also ends the capture: later
    // messages go to the original standard error.
    Restore();
    std::ifstream in(file_);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

 private:
  void Restore() {
    // The value -1 marks a finished restore, so the destructor does nothing after Text.
    if (saved_ >= 0) {
      fflush(stderr);
      dup2(saved_, STDERR_FILENO);
      close(saved_);
      saved_ = -1;
    }
  }
  std::filesystem::path file_;
  int saved_ = -1;
};

class EngineWithoutServer : public testing::Test {
 protected:
  void SetUp() override {
    // A socket nobody listens on, in a folder of our own.
    folder_ = std::filesystem::temp_directory_path() / ("audioengine-no-server-" + std::to_string(getpid()));
    std::filesystem::create_directories(folder_);
    // The engine already exists here, as a member built before SetUp. That is early enough,
    // because the variable is consulted when a connection is made, not when the engine is created.
    setenv("PULSE_SERVER", ("unix:" + (folder_ / "dead-socket").string()).c_str(), 1);
    ASSERT_NE(library_.Engine(), nullptr);
    devices_ = library_.Engine()->GetDeviceManager();
    ASSERT_NE(devices_, nullptr);
  }
  void TearDown() override { std::filesystem::remove_all(folder_); }

  // A capturer of the test tone, delivering to recorder_.
  IAudioCapturer* StartTone() {
    devices_->Reset(0);
    AudioDeviceResult result{-7};
    devices_->SelectDevice(&result, kAudioTestToneId);
    EXPECT_EQ(result.code, 0);
    IAudioCapturer* capturer = library_.Engine()->GetCapturer();
    // EXPECT and not ASSERT, since the fatal form returns without a value and does not compile in
    // a function that returns one.
    EXPECT_NE(capturer, nullptr);
    capturer->SetNotify(&recorder_);
    capturer->Prepare(1);
    EXPECT_TRUE(capturer->StartCapture());
    return capturer;
  }

  // True when no block arrives for a while.
  bool DeliveryHasEnded() {
    const size_t before = recorder_.Count();
    // About three block times of 46.4 ms, so a tone still running would add to the count.
    std::this_thread::sleep_for(150ms);
    return recorder_.Count() == before;
  }

  std::filesystem::path folder_;
  EngineLibrary library_;
  IAudioDeviceManager* devices_ = nullptr;
  // Declared after library_ and so destroyed before it: a capturer left running until the engine
  // goes would call a dead recorder.
  BlockRecorder recorder_;
};

TEST_F(EngineWithoutServer, ListsNoMicrophones) {
  CollectedDevices list;
  devices_->ListDevices(&list);
  EXPECT_TRUE(list.devices.empty());
}

TEST_F(EngineWithoutServer, RefusesServerDevicesAndThenDoesNotCapture) {
  const uint8_t defaultSource[16] = {};
  for (const uint8_t* id : {defaultSource, kTestIdOfNoDevice}) {
    devices_->Reset(0);
    AudioDeviceResult result{0};
    // A new capture in each round; O_TRUNC empties the file, so the message found belongs to this
    // identifier.
    StandardErrorCapture log(folder_ / "stderr.txt");
    devices_->SelectDevice(&result, id);
    EXPECT_EQ(result.code, -1);
    EXPECT_NE(log.Text().find("audioengine: no sound server: "), std::string::npos);
    IAudioCapturer* capturer = library_.Engine()->GetCapturer();
    capturer->SetNotify(&recorder_);
    EXPECT_FALSE(capturer->StartCapture());
    capturer->Release();
  }
  // One recorder serves both rounds, so this covers every refused start.
  EXPECT_EQ(recorder_.Count(), 0u);
}

TEST_F(EngineWithoutServer, GivesUpOnAServerThatNeverAnswers) {
  // A socket that takes connections and never says a word.
  const std::filesystem::path path = folder_ / "silent-socket";
  const int listener = socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(listener, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // sun_path has a fixed size and strcpy also writes the terminating zero, hence strictly less.
  ASSERT_LT(path.string().size(), sizeof(address.sun_path));
  strcpy(address.sun_path, path.c_str());
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
  // The kernel completes connections up to the backlog without an accept. The client therefore
  // connects and waits for a reply, which exercises the time-out; the dead socket of SetUp fails
  // at once instead.
  ASSERT_EQ(listen(listener, 4), 0);
  setenv("PULSE_SERVER", ("unix:" + path.string()).c_str(), 1);

  AudioDeviceResult result{0};
  StandardErrorCapture log(folder_ / "stderr.txt");
  devices_->SelectDevice(&result, kAudioTestToneId);  // needs no server
  EXPECT_EQ(result.code, 0);
  // The tone was selected successfully just before, so the -1 shows that a later failure replaces
  // an earlier success.
  devices_->SelectDevice(&result, kTestIdOfNoDevice);
  EXPECT_EQ(result.code, -1);
  CollectedDevices list;
  devices_->ListDevices(&list);
  EXPECT_TRUE(list.devices.empty());
  // The second half is the text Connect sets when its wait of kTimeoutMs runs out, which tells
  // this case from a refused connection.
  EXPECT_NE(log.Text().find("audioengine: no sound server: the sound server does not answer"),
            std::string::npos);
  close(listener);
}

TEST_F(EngineWithoutServer, TestToneIsA440HertzSineInFullBlocks) {
  IAudioCapturer* capturer = StartTone();
  ASSERT_TRUE(recorder_.WaitForBlocks(6, 5s));
  capturer->StopCapture();
  capturer->Release();

  const std::vector<BlockRecorder::Block> blocks = recorder_.Blocks();
  for (const BlockRecorder::Block& block : blocks) {
    ASSERT_EQ(block.bytes.size(), kBlockBytes);
    // A frame is 4 bytes, two 16-bit samples, and both channels must be identical.
    for (size_t offset = 0; offset < kBlockBytes; offset += 4) {
      ASSERT_EQ(0, memcmp(&block.bytes[offset], &block.bytes[offset + 2], 2)) << "channels differ";
    }
  }
  const std::vector<int16_t> samples = FirstChannel(blocks);
  // 6 blocks are 12288 frames or 279 ms, about 122 periods of 440 Hz, which is enough for a
  // tolerance of 5 Hz.
  EXPECT_NEAR(FrequencyOf(samples, kSampleRate), 440.0, 5.0);
  // A period has about 100 samples, so the sample nearest a crest can miss it by up to 1.8
  // degrees, which costs about 8 of 16384. The tolerance of 16 covers that and the rounding.
  EXPECT_NEAR(PeakOf(samples), 16384, 16);
}

TEST_F(EngineWithoutServer, TestToneIsPacedLikeAMicrophone) {
  IAudioCapturer* capturer = StartTone();
  ASSERT_TRUE(recorder_.WaitForBlocks(11, 5s));
  capturer->Release();
  const std::vector<BlockRecorder::Block> blocks = recorder_.Blocks();
  // 11 blocks give 10 gaps, about 464 ms in all, hence the division by 10 below.
  const auto span = std::chrono::duration<double, std::milli>(blocks[10].arrival - blocks[0].arrival);
  // 2048 frames at 44.1 kHz are 46.4 ms; only a loose bound holds on a busy machine.
  EXPECT_GT(span.count() / 10, 35.0);
  EXPECT_LT(span.count() / 10, 80.0);
}

// The ways a host may end a running capture. In the last one the capturer is still out when the
// engine goes.
enum class Ending { kStopThenRelease, kReleaseOnly, kStopTwiceThenRelease, kReleaseEngine };

class EngineEndings : public EngineWithoutServer, public testing::WithParamInterface<Ending> {};

TEST_P(EngineEndings, EndDeliveryWithoutHanging) {
  IAudioCapturer* capturer = StartTone();
  ASSERT_TRUE(recorder_.WaitForBlocks(2, 5s));
  switch (GetParam()) {
    case Ending::kStopThenRelease:
      capturer->StopCapture();
      capturer->Release();
      break;
    case Ending::kReleaseOnly:
      capturer->Release();
      break;
    case Ending::kStopTwiceThenRelease:
      capturer->StopCapture();
      capturer->StopCapture();
      capturer->Release();
      break;
    case Ending::kReleaseEngine:
      // The engine's destructor releases and frees the capturers still out, so calling Release on
      // this one afterwards would touch freed memory.
      library_.ReleaseEngine();
      break;
  }
  EXPECT_TRUE(DeliveryHasEnded());
}

INSTANTIATE_TEST_SUITE_P(Orders, EngineEndings,
                         testing::Values(Ending::kStopThenRelease, Ending::kReleaseOnly,
                                         Ending::kStopTwiceThenRelease, Ending::kReleaseEngine));

TEST_F(EngineWithoutServer, StopFromTheCallbackEndsDeliveryAndCaptureCanStartAgain) {
  IAudioCapturer* capturer = StartTone();
  // The handler runs on the capture thread, so StopCapture must work without waiting for the
  // thread it is called on.
  recorder_.SetOnBlock([capturer] { capturer->StopCapture(); });
  ASSERT_TRUE(recorder_.WaitForBlocks(1, 5s));
  EXPECT_TRUE(DeliveryHasEnded());
  // The count runs on across captures, so the restart below is measured from here.
  const size_t stoppedAt = recorder_.Count();

  // Cleared before the restart; otherwise the first new block would stop the capture again.
  recorder_.SetOnBlock(nullptr);
  ASSERT_TRUE(capturer->StartCapture());
  EXPECT_TRUE(recorder_.WaitForBlocks(stoppedAt + 2, 5s));
  capturer->Release();
}

TEST_F(EngineWithoutServer, ReleaseFromTheCallbackEndsDelivery) {
  IAudioCapturer* capturer = StartTone();
  bool released = false;
  recorder_.SetOnBlock([capturer, &released] {
    // Guards against a second Release on the same capturer, should another block still come.
    if (!released) {
      released = true;
      // A capturer released on its own thread cannot be freed there, because its loop is still
      // running when the handler returns. The engine keeps it in its retired list until a call
      // from another thread.
      capturer->Release();
    }
  });
  ASSERT_TRUE(recorder_.WaitForBlocks(1, 5s));
  EXPECT_TRUE(DeliveryHasEnded());
  // The engine frees the retired capturer; a new one still works.
  recorder_.SetOnBlock(nullptr);
  const size_t before = recorder_.Count();
  // StartTone goes through GetCapturer, which starts by freeing retired capturers, so the first
  // one is destroyed here, from the test's thread.
  IAudioCapturer* second = StartTone();
  EXPECT_TRUE(recorder_.WaitForBlocks(before + 1, 5s));
  second->Release();
}

}  // namespace
