// SPDX-License-Identifier: GPL-2.0-or-later
// A sound server that goes away while the engine captures from it: a
// private PulseAudio daemon of the test's own, killed mid-stream.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "block_recorder.h"
#include "engine_library.h"

namespace {

using namespace std::chrono_literals;

// Starts a PulseAudio daemon in a child process with its own folder and socket, so that a test can
// kill it without touching the user's server. The test points PULSE_SERVER at that socket, retries
// the selection until the daemon answers, captures a few blocks and kills it. It then expects
// exactly one end notice and no further blocks.
class PrivatePulseDaemon {
 public:
  explicit PrivatePulseDaemon(const std::filesystem::path& folder) : socket_(folder / "native") {
    std::filesystem::create_directories(folder);
    std::filesystem::permissions(folder, std::filesystem::perms::owner_all);
    const std::string protocol = "module-native-protocol-unix auth-anonymous=1 socket=" + socket_.string();
    pid_ = fork();
    if (pid_ == 0) {
      const int log = open((folder / "daemon.log").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      dup2(log, STDOUT_FILENO);
      dup2(log, STDERR_FILENO);
      // Both variables point into the folder, which keeps the daemon away from the user's own
      // configuration and runtime files.
      setenv("XDG_RUNTIME_DIR", folder.c_str(), 1);
      setenv("HOME", folder.c_str(), 1);
      // With -n no default script is loaded, so the two modules named here are all it starts with.
      // The null sink's monitor then serves as the default source, and no sound hardware is
      // needed.
      execlp("pulseaudio", "pulseaudio", "--daemonize=no", "--exit-idle-time=-1", "--system=false", "-n",
             "--use-pid-file=false", "--disallow-exit", "-L", protocol.c_str(), "-L",
             "module-null-sink sink_name=private_sink rate=44100 channels=2", static_cast<char*>(nullptr));
      // Reached only when exec fails; _exit skips the exit handlers and stdio buffers copied from
      // the test process.
      _exit(127);
    }
  }
  ~PrivatePulseDaemon() { Kill(); }

  std::string ServerAddress() const { return "unix:" + socket_.string(); }
  void Kill() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
      // Makes the destructor's second Kill do nothing, so a process number that was reused is not
      // signalled.
      pid_ = -1;
    }
  }

 private:
  std::filesystem::path socket_;
  pid_t pid_ = -1;
};

TEST(EngineServerLoss, CaptureEndsAndSaysSoWhenTheServerDies) {
  const std::filesystem::path folder =
      std::filesystem::temp_directory_path() / ("audioengine-server-loss-" + std::to_string(getpid()));
  PrivatePulseDaemon daemon(folder);
  setenv("PULSE_SERVER", daemon.ServerAddress().c_str(), 1);
  EngineLibrary library;
  ASSERT_NE(library.Engine(), nullptr);
  IAudioDeviceManager* devices = library.Engine()->GetDeviceManager();

  // The daemon needs a moment before it answers.
  const uint8_t defaultSource[16] = {};
  AudioDeviceResult result{-1};
  // Up to 50 tries with 100 ms before each: at least 5 s for the daemon to come up.
  for (int attempt = 0; attempt < 50 && result.code != 0; ++attempt) {
    std::this_thread::sleep_for(100ms);
    devices->SelectDevice(&result, defaultSource);
  }
  ASSERT_EQ(result.code, 0) << "the private daemon did not come up";

  IAudioCapturer* capturer = library.Engine()->GetCapturer();
  BlockRecorder recorder;
  capturer->SetNotify(&recorder);
  ASSERT_TRUE(capturer->StartCapture());
  // Blocks must be flowing first, so that the kill hits a running stream and not its opening.
  ASSERT_TRUE(recorder.WaitForBlocks(2, 10s));

  daemon.Kill();
  for (int waited = 0; waited < 100 && recorder.endedCount.load() == 0; ++waited) {
    std::this_thread::sleep_for(50ms);
  }
  EXPECT_EQ(recorder.endedCount.load(), 1);
  const size_t afterLoss = recorder.Count();
  // 150 ms is about three block times of 46.4 ms.
  std::this_thread::sleep_for(150ms);
  EXPECT_EQ(recorder.Count(), afterLoss);
  capturer->Release();
  std::filesystem::remove_all(folder);
}

}  // namespace
