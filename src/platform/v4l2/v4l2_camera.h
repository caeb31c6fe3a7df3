// SPDX-License-Identifier: GPL-2.0-or-later
// A V4L2 capture node: modes, format, memory-mapped streaming on its own
// thread, and controls; every system call through V4l2SystemCalls.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/camera_device.h"
#include "platform/v4l2/v4l2_system_calls.h"
#include "runtime/cthread.h"

class V4l2Camera : public ICameraDevice, private CThread {
 public:
  explicit V4l2Camera(std::shared_ptr<V4l2SystemCalls> calls);
  ~V4l2Camera() override;

  int32_t Open(const std::string& node) override;
  void Close() override;
  bool IsOpen() const override { return fd_ >= 0; }
  std::vector<CameraMode> Capabilities() override;
  int32_t SetFormat(const CameraMode& mode) override;
  bool GetFormat(CameraMode* mode) override;
  int32_t StartStreaming(ICameraSampleSink* sink) override;
  bool PauseStreaming() override;
  void StopStreaming() override;
  bool GetEvent(CameraEvent* event) override;
  std::vector<CameraControl> QueryControls() override;
  int32_t SetControl(uint32_t id, int64_t value) override;

  static constexpr int kBufferCount = 4;

 private:
  struct MappedBuffer {
    void* address = nullptr;
    size_t length = 0;
  };

  bool OnInit() override { return true; }
  void OnExit() override {}
  void Run() override;
  void StreamUntilStopped();

  int32_t MapBuffers();
  void UnmapBuffers();
  // False when streaming has to end; the reason is queued as an event.
  bool DeliverOneBuffer();
  void QueueEvent(CameraEvent event);

  std::shared_ptr<V4l2SystemCalls> calls_;
  int fd_ = -1;
  // Owned by the host's thread; the streaming thread only reads them
  // between StartStreaming and StopStreaming.
  std::vector<MappedBuffer> buffers_;
  std::atomic<ICameraSampleSink*> sink_{nullptr};
  bool streaming_ = false;
  // Set when the streaming thread gave up after a failure.
  std::atomic<bool> threadEnded_{false};

  std::mutex eventMutex_;
  std::deque<CameraEvent> events_;  // guarded by eventMutex_
};
