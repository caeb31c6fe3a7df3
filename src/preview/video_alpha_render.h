// SPDX-License-Identifier: GPL-2.0-or-later
// What draws the control panel into a preview picture.
#pragma once

namespace AlphaGUI {

struct AlphaPicture;

class VideoAlphaRender {
 public:
  virtual ~VideoAlphaRender() = default;
  virtual void DrawControls(const AlphaPicture& picture) = 0;
};

}  // namespace AlphaGUI
