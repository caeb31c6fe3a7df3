// SPDX-License-Identifier: GPL-2.0-or-later
// kvstudio --reconnect against a real nginx that goes away mid-broadcast
// and comes back: the host publishes again and the server records a
// second stream that decodes. nginx is the test's own, since it is killed.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Runs a private nginx on a free loopback port, starts kvstudio as a child process and counts the
// "publishing" lines it prints. The server is killed after the first publish and started again on
// the same port and configuration, and a second line must follow. Once both processes have ended,
// the newest recording is decoded with ffmpeg. A reader thread drains kvstudio's output while the
// test thread drives the server, and the two share only the atomic counter.
uint16_t FreePort() {
  const int probe = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address);
  getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length);
  close(probe);
  return ntohs(address.sin_port);
}

// A completed TCP connection is enough; no RTMP is spoken, so this tells only that something
// listens on the port.
bool Accepts(uint16_t port) {
  const int probe = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  const bool connected = connect(probe, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  close(probe);
  return connected;
}

// nginx with the RTMP module, recording every stream into dir/record.
class RecordingNginx {
 public:
  RecordingNginx(const fs::path& dir, uint16_t port) : dir_(dir), port_(port) {
    fs::create_directories(dir_ / "record");
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // Start. With no daemon and no master process, the forked child is the whole server and a
    // signal to it stops everything. Unique record names keep the second broadcast from replacing
    // the first one's file.
    std::ofstream(dir_ / "nginx.conf")
        << "load_module /usr/lib/nginx/modules/ngx_rtmp_module.so;\n"
        << "daemon off; master_process off; worker_processes 1;\n"
        << "pid " << (dir_ / "nginx.pid").string() << ";\n"
        << "error_log " << (dir_ / "error.log").string() << " info;\n"
        << "events { worker_connections 64; }\n"
        << "rtmp { access_log off; server { listen 127.0.0.1:" << port_
        << "; application live { live on; record all;\n"
        << "  record_path " << (dir_ / "record").string() << "; record_unique on; } } }\n";
  }
  ~RecordingNginx() { Stop(SIGTERM); }

  bool Start() {
    pid_ = fork();
    if (pid_ == 0) {
      const std::string conf = (dir_ / "nginx.conf").string();
      const std::string prefix = dir_.string();
      execlp("nginx", "nginx", "-c", conf.c_str(), "-p", prefix.c_str(), "-e", "/dev/null", nullptr);
      // Reached only if exec failed; _exit leaves without running the test process's exit handlers
      // in the child.
      _exit(127);
    }
    // Up to 100 tries 50 ms apart give nginx about 5 s to listen.
    for (int i = 0; i < 100 && !Accepts(port_); ++i) {
      std::this_thread::sleep_for(50ms);
    }
    return Accepts(port_);
  }
  // Waits until the process is gone, so its port can be bound again and its files no longer grow.
  // Resetting pid_ makes a repeated call, such as the destructor's, do nothing.
  void Stop(int signal) {
    if (pid_ > 0) {
      kill(pid_, signal);
      waitpid(pid_, nullptr, 0);
      pid_ = -1;
    }
  }
  std::vector<fs::path> Recordings() const {
    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(dir_ / "record")) {
      files.push_back(entry.path());
    }
    // Oldest write first, so back() is the recording written last.
    std::sort(files.begin(), files.end(), [](const fs::path& a, const fs::path& b) {
      return fs::last_write_time(a) < fs::last_write_time(b);
    });
    return files;
  }

 private:
  fs::path dir_;
  uint16_t port_;
  pid_t pid_ = -1;
};

TEST(KvstudioReconnect, PublishesAgainAfterTheServerCameBackAndTheSecondRecordingDecodes) {
  ASSERT_NE(getenv("DISPLAY"), nullptr) << "no display: start the test services";
  const fs::path dir = fs::temp_directory_path() / ("kavo-reconnect-" + std::to_string(getpid()));
  const uint16_t port = FreePort();
  RecordingNginx nginx(dir, port);
  ASSERT_TRUE(nginx.Start()) << "nginx did not come up";

  const std::string command = std::string(KVSTUDIO_PATH) + " --seconds 24 --reconnect 5 --audio tone" +
                              " --region 0,300,320,240 --server rtmp://127.0.0.1:" + std::to_string(port) +
                              "/live/reconnect 2>&1";
  FILE* pipe = popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::atomic<int> published{0};
  std::thread reader([&] {
    char line[512];
    while (fgets(line, sizeof line, pipe) != nullptr) {
      // The whole line must match, newline included; stderr is merged into the same pipe.
      if (std::string(line) == "kvstudio: publishing\n") {
        ++published;
      }
    }
  });
  const auto waitFor = [&](int count, std::chrono::seconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (published.load() < count && std::chrono::steady_clock::now() < end) {
      std::this_thread::sleep_for(50ms);
    }
    return published.load() >= count;
  };
  EXPECT_TRUE(waitFor(1, 10s));
  std::this_thread::sleep_for(3s);
  // SIGKILL gives nginx no chance to end the session in an orderly way, as in a crash.
  nginx.Stop(SIGKILL);
  std::this_thread::sleep_for(5s);
  ASSERT_TRUE(nginx.Start()) << "nginx did not come back";
  EXPECT_TRUE(waitFor(2, 15s)) << "kvstudio did not publish again";
  // The reader ends at end of file, when kvstudio has closed its output, and must be done with the
  // pipe before pclose frees it.
  reader.join();
  EXPECT_EQ(pclose(pipe), 0);
  nginx.Stop(SIGTERM);

  const std::vector<fs::path> files = nginx.Recordings();
  ASSERT_GE(files.size(), 2u);
  const std::string decode = "ffmpeg -v error -i " + files.back().string() + " -f null - 2>&1";
  FILE* decoder = popen(decode.c_str(), "r");
  ASSERT_NE(decoder, nullptr);
  std::string errors;
  char line[512];
  while (fgets(line, sizeof line, decoder) != nullptr) {
    // The null muxer's note on repeated time stamps is no decoding error.
    if (std::string(line).find("non monotonically increasing dts") == std::string::npos) {
      errors += line;
    }
  }
  EXPECT_EQ(pclose(decoder), 0) << errors;
  EXPECT_EQ(errors, "");
  // A recording with hardly any media could also decode without errors, so a minimum size is
  // required too.
  EXPECT_GT(fs::file_size(files.back()), 20000u);
  fs::remove_all(dir);
}

}  // namespace
