// SPDX-License-Identifier: GPL-2.0-or-later
#include "platform/v4l2/v4l2_camera.h"

#include <fcntl.h>
#include <linux/videodev2.h>
#include <sys/mman.h>

#include <cerrno>

#include "platform/v4l2/v4l2_control_list.h"
#include "platform/v4l2/v4l2_mode_list.h"

namespace {

// Runs one V4L2 capture node from opening to closing. Open keeps the descriptor, and
// StartStreaming maps and queues driver buffers, switches streaming on and starts a thread. That
// thread polls the node, hands filled buffers to the sink and queues them again; on a failure it
// leaves an event for GetEvent and ends. The host's thread and the streaming thread share the
// atomics sink_ and threadEnded_ and the locked event queue. StopStreaming undoes the start in
// reverse order: thread, stream, buffers.
constexpr int kPollTimeoutMs = 100;

// capabilities describes the whole physical device, device_caps just the opened node, so the
// latter decides when the driver fills it in.
uint32_t CapabilitiesOfNode(const v4l2_capability& capability) {
  return (capability.capabilities & V4L2_CAP_DEVICE_CAPS) != 0 ? capability.device_caps
                                                               : capability.capabilities;
}

}  // namespace

V4l2Camera::V4l2Camera(std::shared_ptr<V4l2SystemCalls> calls) : calls_(std::move(calls)) {}

V4l2Camera::~V4l2Camera() { Close(); }

// Returns 0, an errno value or kNotStreamable. fd_ is set after all checks have passed, so a
// failed Open leaves the camera closed.
int32_t V4l2Camera::Open(const std::string& node) {
  Close();
  const int fd = calls_->Open(node.c_str(), O_RDWR | O_NONBLOCK);
  if (fd < 0) {
    return errno;
  }
  v4l2_capability capability{};
  if (calls_->Ioctl(fd, VIDIOC_QUERYCAP, &capability) != 0) {
    // Saved first, because closing the descriptor can overwrite errno.
    const int32_t error = errno;
    calls_->Close(fd);
    return error;
  }
  const uint32_t caps = CapabilitiesOfNode(capability);
  if ((caps & V4L2_CAP_VIDEO_CAPTURE) == 0) {
    calls_->Close(fd);
    return ENODEV;
  }
  if ((caps & V4L2_CAP_STREAMING) == 0) {
    calls_->Close(fd);
    return kNotStreamable;
  }
  fd_ = fd;
  return 0;
}

void V4l2Camera::Close() {
  // Needs fd_ still open: the thread polls it and STREAMOFF is sent through it.
  StopStreaming();
  if (fd_ >= 0) {
    calls_->Close(fd_);
    fd_ = -1;
  }
  std::lock_guard<std::mutex> guard(eventMutex_);
  events_.clear();
}

std::vector<CameraMode> V4l2Camera::Capabilities() {
  return fd_ >= 0 ? ListV4l2Modes(*calls_, fd_) : std::vector<CameraMode>{};
}

int32_t V4l2Camera::SetFormat(const CameraMode& mode) {
  // streaming_ stays true through a pause and after the thread has given up, so the format can
  // change only after StopStreaming.
  if (fd_ < 0 || streaming_) {
    return EBUSY;
  }
  v4l2_format format{};
  format.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  format.fmt.pix.pixelformat = mode.fourcc;
  format.fmt.pix.width = mode.width;
  format.fmt.pix.height = mode.height;
  format.fmt.pix.field = V4L2_FIELD_NONE;
  // The driver may adjust the size or pixel format and still succeed; GetFormat tells what was
  // really set.
  if (calls_->Ioctl(fd_, VIDIOC_S_FMT, &format) != 0) {
    return errno;
  }
  v4l2_streamparm parameters{};
  parameters.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  if (calls_->Ioctl(fd_, VIDIOC_G_PARM, &parameters) != 0 ||
      (parameters.parm.capture.capability & V4L2_CAP_TIMEPERFRAME) == 0 || mode.intervalDenominator == 0) {
    return 0;  // the camera keeps its own rate; the caller reads it back
  }
  // This is the time per frame in seconds, not a rate: 1/30 means 30 frames per second.
  parameters.parm.capture.timeperframe.numerator = mode.intervalNumerator;
  parameters.parm.capture.timeperframe.denominator = mode.intervalDenominator;
  if (calls_->Ioctl(fd_, VIDIOC_S_PARM, &parameters) != 0) {
    return errno;
  }
  return 0;
}

bool V4l2Camera::GetFormat(CameraMode* mode) {
  if (fd_ < 0) {
    return false;
  }
  v4l2_format format{};
  format.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  if (calls_->Ioctl(fd_, VIDIOC_G_FMT, &format) != 0) {
    return false;
  }
  *mode = {format.fmt.pix.pixelformat, format.fmt.pix.width, format.fmt.pix.height, 0, 0};
  v4l2_streamparm parameters{};
  parameters.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  // If this fails the interval stays 0/0 and the call still succeeds, since the picture format is
  // known.
  if (calls_->Ioctl(fd_, VIDIOC_G_PARM, &parameters) == 0) {
    mode->intervalNumerator = parameters.parm.capture.timeperframe.numerator;
    mode->intervalDenominator = parameters.parm.capture.timeperframe.denominator;
  }
  return true;
}

int32_t V4l2Camera::StartStreaming(ICameraSampleSink* sink) {
  if (fd_ < 0) {
    return EBADF;
  }
  // After a pause the thread and buffers are still running, so a new sink is enough. A thread that
  // ended by itself needs the full restart below.
  if (streaming_ && !threadEnded_) {
    sink_ = sink;  // resumes after a pause
    return 0;
  }
  StopStreaming();
  const int32_t mapped = MapBuffers();
  if (mapped != 0) {
    // MapBuffers can fail halfway; this releases the buffers it had recorded.
    UnmapBuffers();
    return mapped;
  }
  int type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  if (calls_->Ioctl(fd_, VIDIOC_STREAMON, &type) != 0) {
    const int32_t error = errno;
    UnmapBuffers();
    return error;
  }
  streaming_ = true;
  sink_ = sink;
  // Must be reset before Start, because Run may set it again at once. The sink is in place by then
  // too, ready for the first frame.
  threadEnded_ = false;
  if (!Start()) {
    // streaming_ is already true here, so this also sends STREAMOFF.
    StopStreaming();
    return EAGAIN;
  }
  return 0;
}

bool V4l2Camera::PauseStreaming() {
  if (!streaming_) {
    return false;
  }
  // The thread goes on dequeuing and requeuing buffers; their frames are dropped until
  // StartStreaming sets a sink again.
  sink_ = nullptr;
  return true;
}

void V4l2Camera::StopStreaming() {
  sink_ = nullptr;
  RequestStop();
  // Comes before the unmapping below, because DeliverOneBuffer reads buffers_ and the mapped
  // memory without a lock.
  WaitAndClose();
  if (streaming_) {
    int type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    calls_->Ioctl(fd_, VIDIOC_STREAMOFF, &type);
    streaming_ = false;
  }
  UnmapBuffers();
}

bool V4l2Camera::GetEvent(CameraEvent* event) {
  std::lock_guard<std::mutex> guard(eventMutex_);
  if (events_.empty()) {
    return false;
  }
  *event = events_.front();
  events_.pop_front();
  return true;
}

std::vector<CameraControl> V4l2Camera::QueryControls() {
  return fd_ >= 0 ? ListV4l2Controls(*calls_, fd_) : std::vector<CameraControl>{};
}

int32_t V4l2Camera::SetControl(uint32_t id, int64_t value) {
  return fd_ >= 0 ? SetV4l2Control(*calls_, fd_, id, value) : EBADF;
}

int32_t V4l2Camera::MapBuffers() {
  v4l2_requestbuffers request{};
  request.count = kBufferCount;
  request.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  request.memory = V4L2_MEMORY_MMAP;
  if (calls_->Ioctl(fd_, VIDIOC_REQBUFS, &request) != 0) {
    return errno;
  }
  if (request.count == 0) {
    return ENOMEM;
  }
  // The driver may grant another number than kBufferCount, so the granted count rules the loop.
  for (uint32_t index = 0; index < request.count; ++index) {
    v4l2_buffer buffer{};
    buffer.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    buffer.memory = V4L2_MEMORY_MMAP;
    buffer.index = index;
    if (calls_->Ioctl(fd_, VIDIOC_QUERYBUF, &buffer) != 0) {
      return errno;
    }
    void* address = calls_->Mmap(buffer.length, PROT_READ | PROT_WRITE, MAP_SHARED, fd_, buffer.m.offset);
    if (address == MAP_FAILED) {
      return errno;
    }
    // Recorded before queuing, so that UnmapBuffers covers it if QBUF fails. Its position equals
    // the driver's buffer index, which DeliverOneBuffer relies on.
    buffers_.push_back({address, buffer.length});
    if (calls_->Ioctl(fd_, VIDIOC_QBUF, &buffer) != 0) {
      return errno;
    }
  }
  return 0;
}

void V4l2Camera::UnmapBuffers() {
  for (const MappedBuffer& buffer : buffers_) {
    calls_->Munmap(buffer.address, buffer.length);
  }
  // A request with count 0 frees the driver's buffers; the mappings have to go first, or the
  // driver may answer that they are busy.
  if (!buffers_.empty() && fd_ >= 0) {
    v4l2_requestbuffers release{};
    release.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    release.memory = V4L2_MEMORY_MMAP;
    calls_->Ioctl(fd_, VIDIOC_REQBUFS, &release);
  }
  buffers_.clear();
}

void V4l2Camera::Run() {
  StreamUntilStopped();
  threadEnded_ = true;
}

void V4l2Camera::StreamUntilStopped() {
  while (!StopRequested()) {
    pollfd watch{fd_, POLLIN, 0};
    // The timeout bounds the wait when no frames arrive: a stop request is noticed after about 100
    // ms at the latest.
    const int ready = calls_->Poll(&watch, 1, kPollTimeoutMs);
    if (ready < 0 && errno == EINTR) {
      continue;
    }
    if (ready < 0) {
      QueueEvent(CameraEvent::kErrorAbort);
      return;
    }
    // Tested before POLLIN, since both can be set together and a lost device should end the loop.
    if ((watch.revents & (POLLERR | POLLHUP | POLLNVAL)) != 0) {
      QueueEvent(CameraEvent::kDeviceLost);
      return;
    }
    if ((watch.revents & POLLIN) != 0 && !DeliverOneBuffer()) {
      return;
    }
  }
}

bool V4l2Camera::DeliverOneBuffer() {
  v4l2_buffer buffer{};
  buffer.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  buffer.memory = V4L2_MEMORY_MMAP;
  if (calls_->Ioctl(fd_, VIDIOC_DQBUF, &buffer) != 0) {
    // The node is opened non-blocking, so this just means no buffer was ready; polling goes on.
    if (errno == EAGAIN) {
      return true;
    }
    QueueEvent(errno == ENODEV ? CameraEvent::kDeviceLost : CameraEvent::kErrorAbort);
    return false;
  }
  // A damaged frame or an unknown index is not delivered, but the buffer still goes back to the
  // driver below.
  if (buffer.index < buffers_.size() && (buffer.flags & V4L2_BUF_FLAG_ERROR) == 0) {
    const MappedBuffer& mapped = buffers_[buffer.index];
    // A driver that reports more than it mapped must not make us read past it.
    const size_t used = buffer.bytesused < mapped.length ? buffer.bytesused : mapped.length;
    // Loaded once, because PauseStreaming may clear sink_ between the test and the call.
    ICameraSampleSink* sink = sink_;
    if (sink != nullptr) {
      sink->OnCameraSample(static_cast<uint8_t*>(mapped.address), static_cast<int32_t>(used),
                           static_cast<int32_t>(mapped.length));
    }
  }
  // Hands the memory back to the driver, which may then overwrite it, so the sink can use the
  // sample only during its call. Without requeuing, the driver would run out of buffers.
  if (calls_->Ioctl(fd_, VIDIOC_QBUF, &buffer) != 0) {
    QueueEvent(errno == ENODEV ? CameraEvent::kDeviceLost : CameraEvent::kErrorAbort);
    return false;
  }
  return true;
}

void V4l2Camera::QueueEvent(CameraEvent event) {
  std::lock_guard<std::mutex> guard(eventMutex_);
  events_.push_back(event);
}

std::unique_ptr<ICameraDevice> CreateCameraDevice() {
  // The camera keeps the calls installed at this moment; a later InstallCameraSystemCalls does not
  // affect it.
  return std::make_unique<V4l2Camera>(CameraSystemCalls());
}
