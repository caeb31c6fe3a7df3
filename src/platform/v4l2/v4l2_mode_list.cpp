// SPDX-License-Identifier: GPL-2.0-or-later
#include "platform/v4l2/v4l2_mode_list.h"

#include <linux/videodev2.h>

#include <cstdint>

namespace {

// Lists a node's capture modes in three nested steps: pixel formats, the frame sizes of each
// format, then the frame intervals of each size. Drivers number their entries from 0, and a
// failing query ends an enumeration. Where a driver gives a range instead of single entries, the
// fixed tables of common sizes and rates are filtered through it.
struct Size {
  uint32_t width;
  uint32_t height;
};

// What hosts ask cameras for, smallest first.
constexpr Size kCommonSizes[] = {{160, 120}, {176, 144}, {320, 240},  {352, 288},  {640, 360},  {640, 480},
                                 {800, 600}, {960, 540}, {1024, 768}, {1280, 720}, {1280, 960}, {1920, 1080}};
// Frames per second; AppendIntervals turns 30 into the interval 1/30.
constexpr uint32_t kCommonRates[] = {30, 25, 20, 15, 10, 5};

// Steps count from the minimum, not from zero: with minimum 160 and step 16, 640 fits because 480
// is a multiple of 16. The range test comes first, so the unsigned subtraction cannot wrap.
bool InStep(uint32_t value, uint32_t minimum, uint32_t maximum, uint32_t step) {
  return value >= minimum && value <= maximum && (step <= 1 || (value - minimum) % step == 0);
}

// interval a/b lies within [lo, hi] (both fractions), compared crosswise.
bool IntervalWithin(uint64_t a, uint64_t b, const v4l2_fract& lo, const v4l2_fract& hi) {
  // Multiplying in 64 bits avoids rounding and overflow. For 1/30 in [1/60, 1/5]: 1*60 >= 1*30 and
  // 1*5 <= 1*30, so it is inside.
  return a * lo.denominator >= lo.numerator * b && a * hi.denominator <= hi.numerator * b;
}

std::vector<Size> FrameSizes(V4l2SystemCalls& calls, int fd, uint32_t fourcc) {
  std::vector<Size> sizes;
  for (uint32_t index = 0;; ++index) {
    v4l2_frmsizeenum size{};
    size.index = index;
    size.pixel_format = fourcc;
    if (calls.Ioctl(fd, VIDIOC_ENUM_FRAMESIZES, &size) != 0) {
      break;
    }
    if (size.type == V4L2_FRMSIZE_TYPE_DISCRETE) {
      sizes.push_back({size.discrete.width, size.discrete.height});
      continue;
    }
    const v4l2_frmsize_stepwise& range = size.stepwise;
    for (const Size& common : kCommonSizes) {
      if (InStep(common.width, range.min_width, range.max_width, range.step_width) &&
          InStep(common.height, range.min_height, range.max_height, range.step_height)) {
        sizes.push_back(common);
      }
    }
    break;  // a range is the only entry
  }
  return sizes;
}

void AppendIntervals(V4l2SystemCalls& calls, int fd, uint32_t fourcc, Size size,
                     std::vector<CameraMode>* modes) {
  // Remembering the count shows at the end whether this size added a mode of its own.
  const size_t before = modes->size();
  for (uint32_t index = 0;; ++index) {
    v4l2_frmivalenum interval{};
    interval.index = index;
    interval.pixel_format = fourcc;
    interval.width = size.width;
    interval.height = size.height;
    if (calls.Ioctl(fd, VIDIOC_ENUM_FRAMEINTERVALS, &interval) != 0) {
      break;
    }
    if (interval.type == V4L2_FRMIVAL_TYPE_DISCRETE) {
      modes->push_back(
          {fourcc, size.width, size.height, interval.discrete.numerator, interval.discrete.denominator});
      continue;
    }
    for (uint32_t rate : kCommonRates) {
      // The limits are intervals, so min is the fastest rate. The step is not checked.
      if (IntervalWithin(1, rate, interval.stepwise.min, interval.stepwise.max)) {
        modes->push_back({fourcc, size.width, size.height, 1, rate});
      }
    }
    break;
  }
  if (modes->size() == before) {
    // Keeps the size selectable; SetFormat takes the zero denominator as a sign to leave the
    // camera's rate alone.
    modes->push_back({fourcc, size.width, size.height, 0, 0});
  }
}

}  // namespace

std::vector<CameraMode> ListV4l2Modes(V4l2SystemCalls& calls, int fd) {
  std::vector<CameraMode> modes;
  for (uint32_t index = 0;; ++index) {
    v4l2_fmtdesc description{};
    description.index = index;
    description.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    if (calls.Ioctl(fd, VIDIOC_ENUM_FMT, &description) != 0) {
      break;
    }
    for (const Size& size : FrameSizes(calls, fd, description.pixelformat)) {
      AppendIntervals(calls, fd, description.pixelformat, size, &modes);
    }
  }
  return modes;
}
