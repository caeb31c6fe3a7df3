// SPDX-License-Identifier: GPL-2.0-or-later
// A video capture device as the webcam driver sees it: its modes in the
// camera's own order, the current mode, a streaming thread that hands over
// every sample, the failures of that thread as events, and the camera's
// settings (controls).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// One capability: a pixel layout (four-character code), a frame size and a
// frame interval in seconds (numerator / denominator; 0 / 0 when the camera
// names none).
struct CameraMode {
  uint32_t fourcc = 0;
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t intervalNumerator = 0;
  uint32_t intervalDenominator = 0;
};

// Failures of the streaming thread, queued until GetEvent takes them.
enum class CameraEvent {
  kErrorAbort,  // a streaming call failed; delivery has ended
  kDeviceLost,  // the device went away; delivery has ended
};

class ICameraSampleSink {
 public:
  // Called on the streaming thread for every filled buffer of capacity
  // bytes, of which the camera filled used. Rows top first; valid and
  // writable during the call only.
  virtual void OnCameraSample(uint8_t* data, int32_t used, int32_t capacity) = 0;

 protected:
  ~ICameraSampleSink() = default;
};

enum class CameraControlType {
  kInteger,
  kBoolean,
  kMenu,
  kIntegerMenu,
  kButton,
};

struct CameraMenuItem {
  int64_t index = 0;
  std::string label;  // the value as text for integer menus
};

// A setting the camera offers. Controls the device disables, class
// headings and types without a row of their own are never listed.
struct CameraControl {
  uint32_t id = 0;
  CameraControlType type = CameraControlType::kInteger;
  std::string name;
  int64_t minimum = 0;
  int64_t maximum = 0;
  int64_t step = 1;
  int64_t defaultValue = 0;
  int64_t value = 0;
  bool inactive = false;             // shown greyed: it has no effect now
  bool readOnly = false;             // shown greyed: it cannot be changed
  bool updatesOthers = false;        // a change may alter other controls
  std::vector<CameraMenuItem> menu;  // the indices the device accepts
};

class ICameraDevice {
 public:
  virtual ~ICameraDevice() = default;

  // 0, or why the node cannot be used: an errno value, or kNotStreamable
  // for a capture node that offers no memory-mapped streaming.
  virtual int32_t Open(const std::string& node) = 0;
  virtual void Close() = 0;
  virtual bool IsOpen() const = 0;

  // Sizes offered as a range are listed as the common sizes inside it.
  virtual std::vector<CameraMode> Capabilities() = 0;
  // Asks for the mode (the device may adjust it; read it back). 0 or errno.
  virtual int32_t SetFormat(const CameraMode& mode) = 0;
  virtual bool GetFormat(CameraMode* mode) = 0;

  // Starts the streaming thread, or resumes delivery after Pause. 0 or errno.
  virtual int32_t StartStreaming(ICameraSampleSink* sink) = 0;
  // Buffers keep flowing but reach no sink until StartStreaming.
  virtual bool PauseStreaming() = 0;
  // Ends the streaming thread and releases the buffers.
  virtual void StopStreaming() = 0;
  // Takes the oldest queued event; false when there is none.
  virtual bool GetEvent(CameraEvent* event) = 0;

  virtual std::vector<CameraControl> QueryControls() = 0;
  // 0 or errno.
  virtual int32_t SetControl(uint32_t id, int64_t value) = 0;

  static constexpr int32_t kNotStreamable = -170;
};

// What the system lists for one capture node.
struct CameraInfo {
  std::string friendlyName;  // the card name
  std::string devicePath;    // a stable path when the system has one, else the node
  std::string description;   // the bus
  std::string node;          // what Open takes
};

// The V4L2 implementations, on the process's camera system calls.
std::unique_ptr<ICameraDevice> CreateCameraDevice();
// Capture nodes only, in node order.
std::vector<CameraInfo> ListCameras();
