// SPDX-License-Identifier: GPL-2.0-or-later
#include "platform/portal/pipewire_screen_stream.h"

#include <spa/buffer/meta.h>
#include <spa/param/props.h>
#include <spa/pod/builder.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>

#include "platform/portal/cursor_bitmap_reader.h"
#include "runtime/debug_log.h"

namespace {

// Receives a screen cast from a PipeWire node and keeps its latest picture and cursor for other
// threads to copy. Start builds the loop, context, core, registry and stream, then blocks until
// the first picture, an end or the timeout. From then on the callbacks run on the loop's thread:
// OnParamChanged settles the format, and OnProcess passes the newest buffer to TakeCursor and
// TakePicture. mutex_ guards what both sides touch, and changed_ wakes the waiting Start. Stop
// tears everything down and also serves Start's failure paths.
constexpr int kFirstPictureTimeoutMs = 5000;
constexpr int32_t kErrorScreenFormat = 11;

// Both headers plus 4 bytes a pixel: a 64 x 64 cursor needs 16384 bytes of pixels on top of the
// headers.
constexpr uint32_t CursorMetaSize(int32_t width, int32_t height) {
  return uint32_t(sizeof(spa_meta_cursor) + sizeof(spa_meta_bitmap) + size_t(width) * height * 4);
}

// Start may run many times, on several objects; the once flag keeps the library's initialisation
// to a single run.
void InitPipeWireOnce() {
  static std::once_flag once;
  std::call_once(once, [] { pw_init(nullptr, nullptr); });
}

// The library's listener macros cast in the C way, inside our code.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wold-style-cast"
void AddCoreListener(pw_core* core, spa_hook* hook, const pw_core_events* events, void* data) {
  pw_core_add_listener(core, hook, events, data);
}

void AddRegistryListener(pw_registry* registry, spa_hook* hook, const pw_registry_events* events,
                         void* data) {
  pw_registry_add_listener(registry, hook, events, data);
}
#pragma GCC diagnostic pop

// Byte positions of blue, green and red in a 4-byte pixel.
struct ChannelOrder {
  int b, g, r;
};

bool OrderOf(uint32_t format, ChannelOrder* order) {
  switch (format) {
    case SPA_VIDEO_FORMAT_BGRx:
    case SPA_VIDEO_FORMAT_BGRA:
      *order = {0, 1, 2};
      return true;
    case SPA_VIDEO_FORMAT_RGBx:
    case SPA_VIDEO_FORMAT_RGBA:
      *order = {2, 1, 0};
      return true;
    case SPA_VIDEO_FORMAT_xRGB:
    case SPA_VIDEO_FORMAT_ARGB:
      *order = {3, 2, 1};
      return true;
    default:
      return false;
  }
}

// Writes B, G, R and a fourth byte. BGRx input is copied whole, fourth byte included; other orders
// get 0 there. For xRGB bytes 0, 10, 20, 30 the order {3, 2, 1} yields 30, 20, 10, 0.
void ConvertRow(const uint8_t* from, uint8_t* to, int32_t pixels, ChannelOrder order) {
  if (order.b == 0 && order.g == 1 && order.r == 2) {
    std::memcpy(to, from, size_t(pixels) * 4);
    return;
  }
  for (int32_t i = 0; i < pixels; ++i, from += 4, to += 4) {
    to[0] = from[order.b];
    to[1] = from[order.g];
    to[2] = from[order.r];
    to[3] = 0;
  }
}

}  // namespace

// The tables hold static functions because the library calls back through C pointers; Start
// registers them with this as the data argument, which each callback casts back.
PipewireScreenStream::PipewireScreenStream() {
  streamEvents_.version = PW_VERSION_STREAM_EVENTS;
  streamEvents_.state_changed = OnStateChanged;
  streamEvents_.param_changed = OnParamChanged;
  streamEvents_.process = OnProcess;
  coreEvents_.version = PW_VERSION_CORE_EVENTS;
  coreEvents_.error = OnCoreError;
  registryEvents_.version = PW_VERSION_REGISTRY_EVENTS;
  registryEvents_.global_remove = OnGlobalRemoved;
}

bool PipewireScreenStream::Start(int fd, uint32_t node, int32_t* error) {
  // Ends any earlier run first, so no loop thread is alive while the state below is reset.
  Stop();
  InitPipeWireOnce();
  {
    std::lock_guard<std::mutex> guard(mutex_);
    ended_ = false;
    formatAgreed_ = false;
    endReason_.clear();
    // The wait at the end takes a positive width_ as the first picture; a size left from an
    // earlier run would end it at once.
    width_ = height_ = 0;
    cursorVisible_ = false;
  }
  loop_ = pw_thread_loop_new("kavo-screencast", nullptr);
  context_ = loop_ ? pw_context_new(pw_thread_loop_get_loop(loop_), nullptr, 0) : nullptr;
  if (!context_ || pw_thread_loop_start(loop_) < 0) {
    // The descriptor is ours to close only up to here: pw_context_connect_fd takes it over and
    // closes it itself, on failure too.
    close(fd);
    DebugLog("PipeWire screen stream: cannot start PipeWire's loop");
    *error = ENOMEM;
    Stop();
    return false;
  }
  // The loop's thread is already running, so the objects are made under its lock; no callback can
  // run before the unlock, when all of them are in place.
  pw_thread_loop_lock(loop_);
  core_ = pw_context_connect_fd(context_, fd, nullptr, 0);
  if (!core_) {
    // Saved first, since unlocking and logging may change errno.
    const int failure = errno;
    pw_thread_loop_unlock(loop_);
    DebugLog("PipeWire screen stream: cannot connect to PipeWire: %s", strerror(failure));
    *error = failure ? failure : ECONNREFUSED;
    Stop();
    return false;
  }
  AddCoreListener(core_, &coreListener_, &coreEvents_, this);
  // A node that goes away only pauses the stream: the registry tells.
  node_ = node;
  registry_ = pw_core_get_registry(core_, PW_VERSION_REGISTRY, 0);
  AddRegistryListener(registry_, &registryListener_, &registryEvents_, this);
  stream_ = pw_stream_new(core_, "kavo-desktop-capture",
                          pw_properties_new(PW_KEY_MEDIA_TYPE, "Video", PW_KEY_MEDIA_CATEGORY, "Capture",
                                            PW_KEY_MEDIA_ROLE, "Screen", nullptr));
  pw_stream_add_listener(stream_, &streamListener_, &streamEvents_, this);

  uint8_t storage[1024];
  spa_pod_builder builder = SPA_POD_BUILDER_INIT(storage, sizeof storage);
  spa_rectangle defaultSize = SPA_RECTANGLE(1280, 720), minSize = SPA_RECTANGLE(1, 1),
                maxSize = SPA_RECTANGLE(16384, 16384);
  // The range starts at 0/1 so that a stream of variable rate, which is announced that way, still
  // matches.
  spa_fraction defaultRate = SPA_FRACTION(30, 1), minRate = SPA_FRACTION(0, 1),
               maxRate = SPA_FRACTION(1000, 1);
  // The first value of an enum choice is its default, so BGRx stands twice: four values name three
  // formats. BGRx is preferred because ConvertRow can copy it without reordering.
  const spa_pod* params[1] = {static_cast<const spa_pod*>(spa_pod_builder_add_object(
      &builder, SPA_TYPE_OBJECT_Format, SPA_PARAM_EnumFormat, SPA_FORMAT_mediaType,
      SPA_POD_Id(SPA_MEDIA_TYPE_video), SPA_FORMAT_mediaSubtype, SPA_POD_Id(SPA_MEDIA_SUBTYPE_raw),
      SPA_FORMAT_VIDEO_format,
      SPA_POD_CHOICE_ENUM_Id(4, SPA_VIDEO_FORMAT_BGRx, SPA_VIDEO_FORMAT_BGRx, SPA_VIDEO_FORMAT_RGBx,
                             SPA_VIDEO_FORMAT_xRGB),
      SPA_FORMAT_VIDEO_size, SPA_POD_CHOICE_RANGE_Rectangle(&defaultSize, &minSize, &maxSize),
      SPA_FORMAT_VIDEO_framerate, SPA_POD_CHOICE_RANGE_Fraction(&defaultRate, &minRate, &maxRate)))};
  const int connected =
      pw_stream_connect(stream_, PW_DIRECTION_INPUT, node,
                        pw_stream_flags(PW_STREAM_FLAG_AUTOCONNECT | PW_STREAM_FLAG_MAP_BUFFERS), params, 1);
  // Released before the wait below: the callbacks that end the wait need the loop to run.
  pw_thread_loop_unlock(loop_);
  if (connected < 0) {
    DebugLog("PipeWire screen stream: cannot connect to node %u: %s", node, strerror(-connected));
    *error = -connected;
    Stop();
    return false;
  }

  std::unique_lock<std::mutex> lock(mutex_);
  // The predicate is checked under mutex_ before sleeping, so a picture or an end that came before
  // this line is not missed.
  changed_.wait_for(lock, std::chrono::milliseconds(kFirstPictureTimeoutMs),
                    [this] { return ended_ || width_ > 0; });
  // Tested before ended_: if a picture arrived and the stream then ended, Start still succeeds and
  // Ended reports the end.
  if (width_ > 0) {
    return true;
  }
  if (ended_) {
    DebugLog("PipeWire screen stream: node %u ended before its first picture: %s", node, endReason_.c_str());
    *error = ENODEV;
  } else if (!formatAgreed_) {
    // PipeWire tells nobody of a failed negotiation: the link just never
    // comes up.
    DebugLog("PipeWire screen stream: the compositor offers no format we take (BGRx, RGBx, xRGB)");
    *error = kErrorScreenFormat;
  } else {
    DebugLog("PipeWire screen stream: no picture from node %u within %d s", node,
             kFirstPictureTimeoutMs / 1000);
    *error = ETIMEDOUT;
  }
  // Stop waits for the loop's thread, whose callbacks take mutex_; holding it here could deadlock.
  lock.unlock();
  Stop();
  return false;
}

// Stops the thread first, so no callback runs during the teardown, then destroys the objects in
// the reverse order of their creation. The null checks let it finish a half-done Start and be
// called twice. The caller must hold neither mutex_ nor the loop's lock.
void PipewireScreenStream::Stop() {
  if (loop_) {
    pw_thread_loop_stop(loop_);
  }
  if (stream_) {
    spa_hook_remove(&streamListener_);
    pw_stream_destroy(stream_);
    stream_ = nullptr;
  }
  if (registry_) {
    spa_hook_remove(&registryListener_);
    pw_proxy_destroy(reinterpret_cast<pw_proxy*>(registry_));
    registry_ = nullptr;
  }
  if (core_) {
    spa_hook_remove(&coreListener_);
    pw_core_disconnect(core_);
    core_ = nullptr;
  }
  if (context_) {
    pw_context_destroy(context_);
    context_ = nullptr;
  }
  if (loop_) {
    pw_thread_loop_destroy(loop_);
    loop_ = nullptr;
  }
}

// The first reason wins, because one failure often brings others after it, such as a disconnect
// after an error. The notification cuts short a Start that is still waiting.
void PipewireScreenStream::MarkEnded(const std::string& reason) {
  std::lock_guard<std::mutex> guard(mutex_);
  if (!ended_) {
    ended_ = true;
    endReason_ = reason;
  }
  changed_.notify_all();
}

void PipewireScreenStream::OnStateChanged(void* self, pw_stream_state, pw_stream_state state,
                                          const char* error) {
  auto* stream = static_cast<PipewireScreenStream*>(self);
  // Only an error or a disconnect ends the capture; a paused stream may resume.
  if (state == PW_STREAM_STATE_ERROR) {
    stream->MarkEnded(error ? error : "stream error");
  } else if (state == PW_STREAM_STATE_UNCONNECTED) {
    stream->MarkEnded("the stream was disconnected");
  }
}

void PipewireScreenStream::OnCoreError(void* self, uint32_t id, int, int res, const char* message) {
  // Errors of other objects show up in the stream's own state.
  if (id == PW_ID_CORE) {
    static_cast<PipewireScreenStream*>(self)->MarkEnded(std::string("PipeWire: ") +
                                                        (message ? message : strerror(-res)));
  }
}

void PipewireScreenStream::OnGlobalRemoved(void* self, uint32_t id) {
  auto* stream = static_cast<PipewireScreenStream*>(self);
  if (id == stream->node_) {
    stream->MarkEnded("the compositor removed the stream");
  }
}

void PipewireScreenStream::OnParamChanged(void* self, uint32_t id, const spa_pod* param) {
  auto* stream = static_cast<PipewireScreenStream*>(self);
  // A null param means the format was cleared; the last one agreed stays in format_.
  if (id != SPA_PARAM_Format || !param) {
    return;
  }
  spa_video_info_raw info{};
  uint32_t mediaType = 0, mediaSubtype = 0;
  ChannelOrder order;
  if (spa_format_parse(param, &mediaType, &mediaSubtype) < 0 || mediaType != SPA_MEDIA_TYPE_video ||
      mediaSubtype != SPA_MEDIA_SUBTYPE_raw || spa_format_video_raw_parse(param, &info) < 0 ||
      !OrderOf(info.format, &order)) {
    // Puts the stream into its error state, which comes back through OnStateChanged and ends the
    // capture.
    pw_stream_set_error(stream->stream_, -EINVAL, "unsupported video format");
    return;
  }
  // Needs no lock: format_ is used only by callbacks on the loop's thread.
  stream->format_ = info;
  {
    std::lock_guard<std::mutex> guard(stream->mutex_);
    stream->formatAgreed_ = true;
  }

  uint8_t storage[1024];
  spa_pod_builder builder = SPA_POD_BUILDER_INIT(storage, sizeof storage);
  // Memory we can read: no DMA-BUF, so the compositor copies into shared
  // memory (the portal offers no way to ask for a linear layout otherwise).
  const spa_pod* params[3] = {
      static_cast<const spa_pod*>(spa_pod_builder_add_object(
          &builder, SPA_TYPE_OBJECT_ParamBuffers, SPA_PARAM_Buffers, SPA_PARAM_BUFFERS_buffers,
          SPA_POD_CHOICE_RANGE_Int(4, 2, 16), SPA_PARAM_BUFFERS_dataType,
          SPA_POD_CHOICE_FLAGS_Int((1 << SPA_DATA_MemPtr) | (1 << SPA_DATA_MemFd)))),
      static_cast<const spa_pod*>(spa_pod_builder_add_object(
          &builder, SPA_TYPE_OBJECT_ParamMeta, SPA_PARAM_Meta, SPA_PARAM_META_type,
          SPA_POD_Id(SPA_META_Header), SPA_PARAM_META_size, SPA_POD_Int(sizeof(spa_meta_header)))),
      static_cast<const spa_pod*>(spa_pod_builder_add_object(
          &builder, SPA_TYPE_OBJECT_ParamMeta, SPA_PARAM_Meta, SPA_PARAM_META_type,
          SPA_POD_Id(SPA_META_Cursor), SPA_PARAM_META_size,
          SPA_POD_CHOICE_RANGE_Int(CursorMetaSize(64, 64), CursorMetaSize(1, 1),
                                   CursorMetaSize(kMaxCursorSide, kMaxCursorSide)))),
  };
  // Answers the format with our buffer, header and cursor requirements, which completes the
  // negotiation.
  pw_stream_update_params(stream->stream_, params, 3);
}

void PipewireScreenStream::OnProcess(void* self) {
  auto* stream = static_cast<PipewireScreenStream*>(self);
  // Only the newest buffer matters; older ones go straight back.
  pw_buffer* newest = nullptr;
  // Holds at most one buffer at a time: with three waiting, the first two are queued again and the
  // third is kept.
  while (pw_buffer* next = pw_stream_dequeue_buffer(stream->stream_)) {
    if (newest) {
      pw_stream_queue_buffer(stream->stream_, newest);
    }
    newest = next;
  }
  if (!newest) {
    return;
  }
  // The cursor comes first and on its own, since TakePicture returns early for a buffer without
  // pixels. Both copy what they need before the buffer goes back, after which its memory may be
  // refilled.
  stream->TakeCursor(newest->buffer);
  stream->TakePicture(newest->buffer);
  pw_stream_queue_buffer(stream->stream_, newest);
}

void PipewireScreenStream::TakePicture(const spa_buffer* buffer) {
  const auto* header = static_cast<const spa_meta_header*>(
      spa_buffer_find_meta_data(buffer, SPA_META_Header, sizeof(spa_meta_header)));
  if (buffer->n_datas < 1 || (header && (header->flags & SPA_META_HEADER_FLAG_CORRUPTED))) {
    return;
  }
  const spa_data& data = buffer->datas[0];
  // Cursor-only updates come with an empty chunk.
  if (!data.data || !data.chunk || data.chunk->size == 0 || (data.chunk->flags & SPA_CHUNK_FLAG_CORRUPTED)) {
    return;
  }
  ChannelOrder order;
  if (!OrderOf(format_.format, &order)) {
    return;
  }
  const int32_t width = int32_t(format_.size.width);
  const int32_t height = int32_t(format_.size.height);
  // Without a positive stride the rows count as tightly packed: 1920 pixels make 7680 bytes.
  const int64_t stride = data.chunk->stride > 0 ? data.chunk->stride : int64_t{width} * 4;
  // Brings the offset inside the buffer; the 1 avoids dividing by zero when maxsize is 0.
  const int64_t offset = data.chunk->offset % std::max<uint32_t>(data.maxsize, 1);
  // The last row needs only its pixels, not its padding: 100 x 2 pixels at stride 512 need 512 +
  // 400 = 912 bytes after the offset.
  if (width <= 0 || height <= 0 || stride < int64_t{width} * 4 ||
      offset + stride * (height - 1) + int64_t{width} * 4 > int64_t{data.maxsize}) {
    return;
  }
  const uint8_t* rows = static_cast<const uint8_t*>(data.data) + offset;
  // Held until the size is set, so a reader never meets a half-converted picture or a size that
  // does not fit the pixels.
  std::lock_guard<std::mutex> guard(mutex_);
  picture_.resize(size_t(width) * height * 4);
  for (int32_t y = 0; y < height; ++y) {
    ConvertRow(rows + stride * y, picture_.data() + size_t(width) * 4 * y, width, order);
  }
  width_ = width;
  height_ = height;
  changed_.notify_all();
}

void PipewireScreenStream::TakeCursor(const spa_buffer* buffer) {
  const spa_meta* meta = spa_buffer_find_meta(buffer, SPA_META_Cursor);
  if (!meta || !meta->data || meta->size < sizeof(spa_meta_cursor)) {
    return;
  }
  const auto* cursor = static_cast<const spa_meta_cursor*>(meta->data);
  if (cursor->id == 0) {
    return;  // nothing new
  }
  // The position is taken even when no new image comes; kUnchanged then leaves the pixels, hotspot
  // and visibility as they were.
  std::lock_guard<std::mutex> guard(mutex_);
  cursor_.x = cursor->position.x;
  cursor_.y = cursor->position.y;
  int32_t width = 0, height = 0;
  switch (ReadCursorBitmap(*meta, &cursorPixels_, &width, &height)) {
    case CursorBitmapRead::kUnchanged:
      return;
    case CursorBitmapRead::kHidden:
      cursorVisible_ = false;
      return;
    case CursorBitmapRead::kImage:
      cursor_.xhot = cursor->hotspot.x;
      cursor_.yhot = cursor->hotspot.y;
      cursor_.width = width;
      cursor_.height = height;
      cursorVisible_ = true;
      return;
  }
}

void PipewireScreenStream::PictureSize(int32_t* width, int32_t* height) {
  std::lock_guard<std::mutex> guard(mutex_);
  *width = width_;
  *height = height_;
}

// Fills the whole requested rectangle, with zeroes wherever it leaves the picture. The sums are
// made in 64 bits so that x + width cannot overflow.
void PipewireScreenStream::CopyRegion(int32_t x, int32_t y, int32_t width, int32_t height, uint8_t* out,
                                      int32_t stride) {
  std::lock_guard<std::mutex> guard(mutex_);
  const int64_t left = std::clamp<int64_t>(x, 0, width_),
                right = std::clamp<int64_t>(int64_t{x} + width, 0, width_);
  const int64_t top = std::clamp<int64_t>(y, 0, height_),
                bottom = std::clamp<int64_t>(int64_t{y} + height, 0, height_);
  for (int32_t row = 0; row < height; ++row) {
    uint8_t* line = out + int64_t{stride} * row;
    const int64_t source = int64_t{y} + row;
    // Also catches a rectangle wholly beside the picture and an empty picture, where left equals
    // right.
    if (source < top || source >= bottom || left >= right) {
      std::memset(line, 0, size_t(width) * 4);
      continue;
    }
    // With a picture 100 wide, x = -20 and width = 50, left is 0 and right 30: 80 zero bytes, then
    // 120 copied bytes, and none left to clear.
    const size_t before = size_t(left - x) * 4, inside = size_t(right - left) * 4;
    std::memset(line, 0, before);
    std::memcpy(line + before, picture_.data() + (size_t(source) * width_ + size_t(left)) * 4, inside);
    std::memset(line + before + inside, 0, size_t(width) * 4 - before - inside);
  }
}

bool PipewireScreenStream::CopyCursor(CursorImage* cursor, std::vector<uint32_t>* pixels) {
  std::lock_guard<std::mutex> guard(mutex_);
  if (!cursorVisible_) {
    return false;
  }
  *pixels = cursorPixels_;
  *cursor = cursor_;
  // Points at the caller's copy, as the loop's thread may resize cursorPixels_ once the lock is
  // gone. The pointer holds only while the caller leaves pixels unchanged.
  cursor->argb = pixels->data();
  return true;
}

// The reason is written in either case and is empty while the stream has not ended.
bool PipewireScreenStream::Ended(std::string* reason) {
  std::lock_guard<std::mutex> guard(mutex_);
  *reason = endReason_;
  return ended_;
}
