// SPDX-License-Identifier: GPL-2.0-or-later
// The measured send rate: body bytes handed to the layer, averaged over
// windows of at least 2 s.
#pragma once

#include <cstdint>
#include <optional>

class SendRateMeter {
 public:
  static constexpr uint32_t kWindowMs = 2000;

  // Starts a new window with nothing counted.
  void Restart(uint32_t now);
  // Forgets what was counted; the window keeps its start.
  void Clear() { bytes_ = 0; }
  // Counts a sent batch; the rate in kbit/s when this closes the window.
  std::optional<int32_t> Add(uint32_t bodyBytes, uint32_t now);

 private:
  uint32_t bytes_ = 0;
  uint32_t windowStart_ = 0;
};
