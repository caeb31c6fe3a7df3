// SPDX-License-Identifier: GPL-2.0-or-later
#include "platform/v4l2/v4l2_system_calls.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <mutex>

namespace {

// Numeric order, so that video10 comes after video2.
int NodeNumber(const std::string& node) { return std::atoi(node.c_str() + std::string("/dev/video").size()); }

// Passes the camera code's system calls on to the kernel, finds video nodes and their lasting
// links in the file system, and keeps the instance that CameraSystemCalls hands out. That instance
// is created on first use, or replaced by InstallCameraSystemCalls, under one mutex. Holders share
// ownership, so a replacement does not pull the old calls from under an open camera.
class KernelV4l2SystemCalls : public V4l2SystemCalls {
 public:
  // Close-on-exec keeps the camera from staying open in programs the host starts.
  int Open(const char* path, int flags) override { return ::open(path, flags | O_CLOEXEC); }
  int Close(int fd) override { return ::close(fd); }
  int Ioctl(int fd, unsigned long request, void* argument) override {
    int result;
    // A signal can interrupt an ioctl before it is done, so it is repeated. Poll is not: its
    // caller checks for a stop request first.
    do {
      result = ::ioctl(fd, request, argument);
    } while (result == -1 && errno == EINTR);
    return result;
  }
  void* Mmap(size_t length, int protection, int flags, int fd, off_t offset) override {
    return ::mmap(nullptr, length, protection, flags, fd, offset);
  }
  int Munmap(void* address, size_t length) override { return ::munmap(address, length); }
  int Poll(pollfd* fds, nfds_t count, int timeoutMs) override { return ::poll(fds, count, timeoutMs); }

  std::vector<std::string> DeviceNodes() override {
    std::vector<std::string> nodes;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/dev", error)) {
      const std::string name = entry.path().filename().string();
      // Takes video0 or video12, but not a bare video or a name with other characters after the
      // prefix.
      if (name.rfind("video", 0) == 0 && name.size() > 5 &&
          std::all_of(name.begin() + 5, name.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        nodes.push_back(entry.path().string());
      }
    }
    std::sort(nodes.begin(), nodes.end(),
              [](const std::string& a, const std::string& b) { return NodeNumber(a) < NodeNumber(b); });
    return nodes;
  }

  std::string StablePathOf(const std::string& node) override {
    std::error_code error;
    // Both sides are resolved to their final path, so a node that is itself given as a link still
    // matches.
    const std::filesystem::path target = std::filesystem::canonical(node, error);
    if (error) {
      return {};
    }
    std::vector<std::string> links;
    for (const auto& entry : std::filesystem::directory_iterator("/dev/v4l/by-id", error)) {
      // Kept apart from error, so that one dangling link is skipped without disturbing the walk.
      std::error_code linkError;
      if (std::filesystem::canonical(entry.path(), linkError) == target && !linkError) {
        links.push_back(entry.path().string());
      }
    }
    // Several interfaces of one camera may link to it: take a fixed one.
    std::sort(links.begin(), links.end());
    return links.empty() ? std::string() : links.front();
  }
};

std::mutex& InstalledMutex() {
  static std::mutex mutex;
  return mutex;
}

// Returns a reference to the shared slot, so callers must hold InstalledMutex while they use it.
std::shared_ptr<V4l2SystemCalls>& Installed() {
  static std::shared_ptr<V4l2SystemCalls> calls;
  return calls;
}

}  // namespace

std::shared_ptr<V4l2SystemCalls> CreateKernelV4l2SystemCalls() {
  return std::make_shared<KernelV4l2SystemCalls>();
}

std::shared_ptr<V4l2SystemCalls> CameraSystemCalls() {
  std::lock_guard<std::mutex> guard(InstalledMutex());
  if (!Installed()) {
    Installed() = CreateKernelV4l2SystemCalls();
  }
  return Installed();
}

void InstallCameraSystemCalls(std::shared_ptr<V4l2SystemCalls> calls) {
  std::lock_guard<std::mutex> guard(InstalledMutex());
  Installed() = std::move(calls);
}
