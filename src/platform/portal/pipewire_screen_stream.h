// SPDX-License-Identifier: GPL-2.0-or-later
// The screen cast's PipeWire stream: takes the compositor's shared-memory
// buffers (B G R x, R G B x or x R G B) on PipeWire's own thread and keeps
// the newest picture, as B G R x, and the cursor from the buffers'
// metadata. The compositor sends a picture only when the screen changed;
// readers get the newest one again and again.
#pragma once

#include <pipewire/pipewire.h>
#include <spa/param/video/format-utils.h>

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "platform/screen_grabber.h"

class PipewireScreenStream {
 public:
  PipewireScreenStream();
  ~PipewireScreenStream() { Stop(); }
  PipewireScreenStream(const PipewireScreenStream&) = delete;
  PipewireScreenStream& operator=(const PipewireScreenStream&) = delete;

  // Connects through fd (taken over in every case) to the node and waits
  // for the first picture; false with an errno value (or 11 for a format
  // in common that we cannot take) in *error and the reason logged.
  bool Start(int fd, uint32_t node, int32_t* error);
  void Stop();

  // The newest picture's size; 0 x 0 before the first.
  void PictureSize(int32_t* width, int32_t* height);
  // Copies width x height pixels from (x, y) of the newest picture into
  // out (B G R x rows, stride bytes apart); what lies outside is black.
  void CopyRegion(int32_t x, int32_t y, int32_t width, int32_t height, uint8_t* out, int32_t stride);
  // The cursor as the last metadata showed it; false when it is hidden
  // or none came. cursor->argb points into *pixels.
  bool CopyCursor(CursorImage* cursor, std::vector<uint32_t>* pixels);
  // True once the stream has ended (the compositor stopped the cast, or
  // PipeWire went away); *reason then says why.
  bool Ended(std::string* reason);
  // Ends the stream for readers (its session was closed elsewhere).
  void MarkEnded(const std::string& reason);

 private:
  static void OnStateChanged(void* self, pw_stream_state old, pw_stream_state state, const char* error);
  static void OnParamChanged(void* self, uint32_t id, const spa_pod* param);
  static void OnProcess(void* self);
  static void OnCoreError(void* self, uint32_t id, int seq, int res, const char* message);
  static void OnGlobalRemoved(void* self, uint32_t id);
  void TakePicture(const spa_buffer* buffer);
  void TakeCursor(const spa_buffer* buffer);

  pw_thread_loop* loop_ = nullptr;
  pw_context* context_ = nullptr;
  pw_core* core_ = nullptr;
  pw_stream* stream_ = nullptr;
  pw_registry* registry_ = nullptr;
  uint32_t node_ = 0;
  spa_hook registryListener_{};
  pw_registry_events registryEvents_{};
  spa_hook streamListener_{};
  spa_hook coreListener_{};
  pw_stream_events streamEvents_{};
  pw_core_events coreEvents_{};
  spa_video_info_raw format_{};  // written on PipeWire's thread only

  // Guards everything below; PipeWire's thread writes, the capture reads.
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<uint8_t> picture_;  // B G R x
  int32_t width_ = 0;
  int32_t height_ = 0;
  bool cursorVisible_ = false;
  CursorImage cursor_;
  std::vector<uint32_t> cursorPixels_;
  bool ended_ = false;
  bool formatAgreed_ = false;
  std::string endReason_;
};
