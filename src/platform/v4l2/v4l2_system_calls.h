// SPDX-License-Identifier: GPL-2.0-or-later
// Every system call the camera backend makes, behind one interface, so that
// tests can put a scripted device in place of the kernel. Results and errno
// as the system calls give them (failures return -1 and set errno).
#pragma once

#include <poll.h>
#include <sys/types.h>

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

class V4l2SystemCalls {
 public:
  virtual ~V4l2SystemCalls() = default;
  virtual int Open(const char* path, int flags) = 0;
  virtual int Close(int fd) = 0;
  virtual int Ioctl(int fd, unsigned long request, void* argument) = 0;
  virtual void* Mmap(size_t length, int protection, int flags, int fd, off_t offset) = 0;
  virtual int Munmap(void* address, size_t length) = 0;
  virtual int Poll(pollfd* fds, nfds_t count, int timeoutMs) = 0;

  // The video device nodes (/dev/videoN), sorted by number.
  virtual std::vector<std::string> DeviceNodes() = 0;
  // A link under /dev/v4l/by-id that leads to node, or empty.
  virtual std::string StablePathOf(const std::string& node) = 0;
};

// The kernel's calls.
std::shared_ptr<V4l2SystemCalls> CreateKernelV4l2SystemCalls();

// The calls every camera of the process makes from now on: the kernel's
// unless a test installed others. Null puts the kernel's back.
std::shared_ptr<V4l2SystemCalls> CameraSystemCalls();
void InstallCameraSystemCalls(std::shared_ptr<V4l2SystemCalls> calls);
