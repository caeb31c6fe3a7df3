// SPDX-License-Identifier: GPL-2.0-or-later
// Checks the camera path against a real V4L2 driver (the kernel's vivid in
// a guest): the mode list, the driver opened at 320x240 and at another
// size with 30 frames each streamed by mmap and converted, the layouts the
// driver takes as asked, and the settings window's rows. Exits 0 when all
// of it holds.
//
//   v4l2_probe /dev/videoN
#include <fcntl.h>
#include <linux/videodev2.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "capture/camera_settings_model.h"
#include "capture/media_type_table.h"
#include "capture/web_cam_driver.h"
#include "imaging/format_codes.h"
#include "imaging/img_convert_ex.h"
#include "platform/v4l2/v4l2_camera.h"
#include "runtime/utf16.h"

namespace {

// Walks a real camera through the capture code and turns the outcome into an exit code. main finds
// the node among the listed cameras, prints its modes, layouts and controls through one
// V4l2Camera, and closes it before the streaming checks open the device again. StreamAt then opens
// a WebCamDriver at a given size, and CheckingSink converts and counts the frames on the driver's
// thread while main waits. Failed checks gather in one flag, so a run goes on past the first
// failure.
constexpr int kFrames = 30;

std::string FourccText(uint32_t fourcc) {
  std::string text;
  for (int i = 0; i < 4; ++i) {
    // The lowest byte is the first letter: 0x56595559 gives 0x59, 0x55, 0x59, 0x56, which reads
    // "YUYV". Bytes that cannot be printed become '?'.
    const char c = static_cast<char>((fourcc >> (8 * i)) & 0xff);
    text += c >= ' ' && c <= '~' ? c : '?';
  }
  return text;
}

bool InMediaTable(uint32_t fourcc) { return LookupMediaType(fourcc) != kFormatUnset; }

// Converts each frame the driver delivers, as the pipeline would.
class CheckingSink : public CStreamNotify {
 public:
  void OnNotify(int32_t type, int32_t, intptr_t, intptr_t) override {
    std::lock_guard<std::mutex> guard(mutex_);
    // Only type 2 is counted. Other events wake the waiter too, but its condition is checked again
    // and it goes on waiting.
    events_ += type == 2 ? 1 : 0;
    changed_.notify_all();
  }
  bool WaitForEvent() {
    std::unique_lock<std::mutex> lock(mutex_);
    // The condition looks at a count, so an event that came before the wait began is not missed.
    // After 2 seconds without one the result is false.
    return changed_.wait_for(lock, std::chrono::seconds(2), [&] { return events_ > 0; });
  }
  void OnStreamData(int32_t, const void*, void* record, int32_t, uint8_t*) override {
    const VideoFrame* frame = static_cast<const VideoFrame*>(record);
    // The size of the picture at three bytes a pixel: 320x240 gives 230400.
    const size_t bytes = static_cast<size_t>(frame->width) * frame->height * 3;
    bool good = frame->data != nullptr;
    if (good && frame->format == kFormatRGB24) {
      // RGB24 needs no conversion, so it is enough that the frame is long enough; a longer buffer
      // is accepted.
      good = frame->length >= static_cast<int32_t>(bytes);
    } else if (good) {
      picture_.resize(bytes);
      int32_t written = 0;
      // The converter must both succeed and write the whole picture; a short result counts as a
      // bad frame.
      good = ToRGB24(converter_, frame->data, picture_.data(), frame->width, frame->height, frame->format,
                     &written) &&
             written == static_cast<int32_t>(bytes);
    }
    // Taken only now, so that the conversion does not hold up a thread that reads the counts. The
    // converter and picture_ need no lock, as only the streaming thread uses them.
    std::lock_guard<std::mutex> guard(mutex_);
    (good ? good_ : bad_)++;
    changed_.notify_all();
  }
  bool WaitFor(int frames) {
    std::unique_lock<std::mutex> lock(mutex_);
    // Bad frames count towards the total, so a stream of nothing but bad frames ends the wait at
    // once instead of after 15 seconds. The caller has to look at bad() as well.
    return changed_.wait_for(lock, std::chrono::seconds(15), [&] { return good_ + bad_ >= frames; });
  }
  int good() {
    std::lock_guard<std::mutex> guard(mutex_);
    return good_;
  }
  int bad() {
    std::lock_guard<std::mutex> guard(mutex_);
    return bad_;
  }

 private:
  ImgConvertEx converter_;  // one streaming thread uses it
  std::vector<uint8_t> picture_;
  std::mutex mutex_;
  std::condition_variable changed_;
  int good_ = 0;
  int bad_ = 0;
  int events_ = 0;
};

bool PrintModes(V4l2Camera& camera, std::vector<CameraMode>* modes) {
  *modes = camera.Capabilities();
  // The number covers all modes, while the list below shows just those whose layout is in the
  // media table, so the two may differ.
  printf("modes: %zu, of them in layouts the module takes:\n", modes->size());
  for (const CameraMode& mode : *modes) {
    if (!InMediaTable(mode.fourcc)) {
      continue;
    }
    printf("  %s %ux%u %u/%u\n", FourccText(mode.fourcc).c_str(), mode.width, mode.height,
           mode.intervalNumerator, mode.intervalDenominator);
  }
  return !modes->empty();
}

// Which layouts the driver keeps when asked for them at the size.
void PrintLayouts(V4l2Camera& camera, const std::vector<CameraMode>& modes, uint32_t width, uint32_t height) {
  std::vector<uint32_t> seen;
  for (const CameraMode& mode : modes) {
    // A layout appears once for each size and rate it supports, but is tried only once.
    if (!InMediaTable(mode.fourcc) || std::find(seen.begin(), seen.end(), mode.fourcc) != seen.end()) {
      continue;
    }
    seen.push_back(mode.fourcc);
    CameraMode current;
    const int32_t result = camera.SetFormat({mode.fourcc, width, height, 1, 15});
    // A V4L2 driver may accept the request and still choose another layout or size, so the format
    // is read back and compared rather than taken from the result.
    if (result != 0 || !camera.GetFormat(&current)) {
      printf("  layout %s: refused (%d)\n", FourccText(mode.fourcc).c_str(), result);
      continue;
    }
    printf("  layout %s at %ux%u: %s %ux%u at %u/%u\n", FourccText(mode.fourcc).c_str(), width, height,
           current.fourcc == mode.fourcc ? "kept" : "became", current.width, current.height,
           current.intervalNumerator, current.intervalDenominator);
  }
}

// After frames arrived, a fatal streaming error injected through the
// driver's own control must reach the core as event 2.
bool InjectedFailureArrives(const std::string& node, CheckingSink& sink) {
  // A second handle on the node while the driver streams through its own; V4L2 lets controls be
  // set that way.
  V4l2Camera controls(CameraSystemCalls());
  if (controls.Open(node) != 0) {
    return false;
  }
  for (const CameraControl& control : controls.QueryControls()) {
    if (control.name == "Inject Fatal Streaming Error") {
      controls.SetControl(control.id, 1);
      const bool arrived = sink.WaitForEvent();
      printf("  injected fatal streaming error: %s\n", arrived ? "event 2" : "no event");
      return arrived;
    }
  }
  printf("  (no error injection control)\n");
  // Drivers without this control cannot be tested for it, so that counts as a pass. A node that
  // does not open counts as a failure.
  return true;
}

bool StreamAt(const std::string& node, const std::string& devicePath, uint16_t width, uint16_t height,
              bool injectFailure) {
  WebCamDriver driver;
  CheckingSink sink;
  driver.SetNotify(&sink);
  // Size and rate are set before the device is opened, because opening is where the driver looks
  // for a matching mode.
  driver.SetFormat(width, height, 15);
  driver.SetFrameRate(15);
  if (!driver.CreateDeviceCapture(Utf8ToUtf16(devicePath).c_str())) {
    printf("open at %ux%u: failed, error %d\n", width, height, driver.GetErrorCode());
    return false;
  }
  const CaptureFormat* format = driver.GetFormat();
  printf("open at %ux%u: format code %d, %u fps, %ux%u\n", width, height, format->format, format->frameRate,
         format->width, format->height);
  const bool started = driver.Start();
  // When Start failed no frame will come, so the 15 second wait is skipped.
  const bool arrived = started && sink.WaitFor(kFrames);
  printf("  %d frames converted to %ux%u, %d bad\n", sink.good(), width, height, sink.bad());
  // The error is injected before Stop, since it needs a running stream to break.
  const bool failureSeen = !injectFailure || InjectedFailureArrives(node, sink);
  driver.Stop();
  driver.DestroyCapture();
  return arrived && failureSeen && sink.bad() == 0 && format->width == width && format->height == height;
}

void PrintControls(V4l2Camera& camera) {
  CameraSettingsModel model(camera);
  const std::vector<CameraControl> controls = camera.QueryControls();
  const std::vector<SettingsRow> rows = model.Rows();
  // Indexed by the row's kind, so the order here must follow the order of that enumeration.
  const char* kinds[] = {"slider", "check box", "choice", "button"};
  printf("settings rows: %zu\n", rows.size());
  for (const SettingsRow& row : rows) {
    printf("  %-28s %-9s %s", row.label.c_str(), kinds[static_cast<int>(row.kind)],
           row.greyed ? "greyed" : "shown");
    if (!row.choices.empty()) {
      printf(" [");
      for (size_t i = 0; i < row.choices.size(); ++i) {
        printf("%s%s", i ? "|" : "", row.choices[i].c_str());
      }
      printf("]");
    }
    printf("\n");
  }
  printf("controls listed: %zu\n", controls.size());
}

// The driver's controls that have no row, and why.
void PrintSkippedControls(const std::string& node) {
  std::shared_ptr<V4l2SystemCalls> calls = CameraSystemCalls();
  const int fd = calls->Open(node.c_str(), O_RDWR | O_NONBLOCK);
  if (fd < 0) {
    return;
  }
  v4l2_query_ext_ctrl query{};
  // With this flag the driver returns the first control whose id is above the given one. It starts
  // from 0, so the first control comes first.
  query.id = V4L2_CTRL_FLAG_NEXT_CTRL;
  while (calls->Ioctl(fd, VIDIOC_QUERY_EXT_CTRL, &query) == 0) {
    const bool disabled = (query.flags & V4L2_CTRL_FLAG_DISABLED) != 0;
    const bool heading = query.type == V4L2_CTRL_TYPE_CTRL_CLASS;
    const bool rowType = query.type == V4L2_CTRL_TYPE_INTEGER || query.type == V4L2_CTRL_TYPE_BOOLEAN ||
                         query.type == V4L2_CTRL_TYPE_MENU || query.type == V4L2_CTRL_TYPE_INTEGER_MENU ||
                         query.type == V4L2_CTRL_TYPE_BUTTON;
    if (disabled || !rowType) {
      // Being disabled is given as the reason first, even for a control whose type would have no
      // row either.
      printf("  skipped %-28s (%s)\n", query.name,
             disabled  ? "disabled"
             : heading ? "class heading"
                       : "no row type");
    }
    // The call replaced the id with that of the control found, without the flag. Setting it again
    // asks for the one after: 0x00980900 becomes 0x80980900. After the last control the call fails
    // and the loop ends.
    query.id |= V4L2_CTRL_FLAG_NEXT_CTRL;
  }
  calls->Close(fd);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: v4l2_probe /dev/videoN\n");
    return 2;
  }
  const std::string node = argv[1];
  std::string devicePath;
  for (const CameraInfo& info : ListCameras()) {
    printf("camera: %s  %s  %s  (%s)\n", info.friendlyName.c_str(), info.devicePath.c_str(),
           info.description.c_str(), info.node.c_str());
    // The node names the device for V4l2Camera, but WebCamDriver is opened by the device path, so
    // both are needed. A path still empty after the loop means the node is not in the list.
    if (info.node == node) {
      devicePath = info.devicePath;
    }
  }
  if (devicePath.empty()) {
    printf("FAIL: %s is not a listed camera\n", node.c_str());
    return 1;
  }
  V4l2Camera camera(CameraSystemCalls());
  const int32_t opened = camera.Open(node);
  if (opened != 0) {
    printf("FAIL: open %s: %d\n", node.c_str(), opened);
    return 1;
  }
  bool ok = true;
  std::vector<CameraMode> modes;
  // The check stands to the left of ok, so it runs even when an earlier one has failed; the other
  // way round && would skip it.
  ok = PrintModes(camera, &modes) && ok;
  PrintLayouts(camera, modes, 320, 240);
  PrintControls(camera);
  PrintSkippedControls(node);
  // Asked while the camera is still open, and counted into the result at the end.
  const bool hasControls = !CameraSettingsModel(camera).Empty();
  camera.Close();

  // 320x240, the default output size: opened when the camera lists it,
  // refused with 13 when it does not.
  const bool lists320x240 = std::any_of(modes.begin(), modes.end(), [](const CameraMode& mode) {
    return InMediaTable(mode.fourcc) && mode.width == 320 && mode.height == 240;
  });
  if (lists320x240) {
    ok = StreamAt(node, devicePath, 320, 240, false) && ok;
  } else {
    WebCamDriver driver;
    driver.SetFormat(320, 240, 15);
    const bool refused =
        !driver.CreateDeviceCapture(Utf8ToUtf16(devicePath).c_str()) && driver.GetErrorCode() == 13;
    printf("320x240 not listed: %s\n", refused ? "refused with 13" : "NOT refused with 13");
    ok = refused && ok;
  }
  // Two other sizes the camera lists, the last one with a failure injected.
  std::vector<std::pair<uint16_t, uint16_t>> sizes;
  for (const CameraMode& mode : modes) {
    const std::pair<uint16_t, uint16_t> size{static_cast<uint16_t>(mode.width),
                                             static_cast<uint16_t>(mode.height)};
    // Takes the first two different sizes in a usable layout. 320x240 is left out because it was
    // dealt with above, and a size listed again for another layout or rate is passed over.
    if (InMediaTable(mode.fourcc) && size != std::pair<uint16_t, uint16_t>{320, 240} && sizes.size() < 2 &&
        std::find(sizes.begin(), sizes.end(), size) == sizes.end()) {
      sizes.push_back(size);
    }
  }
  for (size_t i = 0; i < sizes.size(); ++i) {
    // The last size gets the injected failure, so with a single size that one gets it, and with
    // none there is no injection at all.
    ok = StreamAt(node, devicePath, sizes[i].first, sizes[i].second, i + 1 == sizes.size()) && ok;
  }
  // A camera without any settings rows fails the probe, even when all its streams were good.
  ok = hasControls && ok;
  printf("%s\n", ok ? "OK" : "FAIL");
  return ok ? 0 : 1;
}
