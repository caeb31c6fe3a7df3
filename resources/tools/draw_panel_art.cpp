// SPDX-License-Identifier: GPL-2.0-or-later
// Draws the images of the on-screen control panel (resources 120 to 157):
// the chevron hint, the menu panel and its four buttons, the Record
// button and the network icon. Normal and hover images are transparent
// around their icon and label. Run by hand when the artwork changes:
//   kavo_draw_panel_art resources/images
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "art_canvas.h"

namespace {

// Paints a table of small images and writes each one as a PNG into the given directory. main takes
// the entries from Images() in order, hands each a fresh transparent canvas of its size, runs its
// draw function and saves the result, stopping at the first failure. Draw functions build a
// picture from Canvas::Fill calls over Shape predicates, so later fills cover earlier ones and the
// call order matters. Coordinates are pixels from the top left, with y growing downwards.
constexpr Colour kWhite{1.0f, 1.0f, 1.0f};
constexpr Colour kGrey{0.72f, 0.74f, 0.78f};
constexpr Colour kCyan{0.22f, 0.84f, 1.0f};
constexpr Colour kRed{0.95f, 0.22f, 0.20f};
constexpr Colour kGreen{0.26f, 0.86f, 0.36f};
constexpr Colour kBlue{0.30f, 0.58f, 1.0f};
constexpr Colour kFace{0.13f, 0.14f, 0.17f};
constexpr Colour kPanel{0.07f, 0.09f, 0.12f};
constexpr Colour kRim{0.80f, 0.83f, 0.88f};

constexpr int kMenuWidth = 89;
constexpr int kMenuButtonHeight = 40;
constexpr int kRecordWidth = 65;
constexpr int kRecordHeight = 26;

using Shape = std::function<bool(float, float)>;

Shape Ring(float cx, float cy, float outer, float inner) {
  return [=](float x, float y) {
    // Squared distances are compared, so no root is needed; an inner radius of 0 leaves no hole,
    // which is how Disc uses it.
    const float d = (x - cx) * (x - cx) + (y - cy) * (y - cy);
    return d <= outer * outer && d >= inner * inner;
  };
}

Shape Disc(float cx, float cy, float r) { return Ring(cx, cy, r, 0.0f); }

Shape Box(float left, float top, float right, float bottom, float r) {
  return [=](float x, float y) { return InRoundedRect(x, y, left, top, right, bottom, r); };
}

Shape Outline(float left, float top, float right, float bottom, float r, float width) {
  return [=](float x, float y) {
    return InRoundedRect(x, y, left, top, right, bottom, r) &&
           !InRoundedRect(x, y, left + width, top + width, right - width, bottom - width,
                          std::max(0.0f, r - width));
  };
}

Shape Segment(float ax, float ay, float bx, float by, float halfWidth) {
  return [=](float x, float y) { return NearSegment(x, y, ax, ay, bx, by, halfWidth); };
}

// --- menu button icons, drawn in a 22 x 18 box centred at the top ---------

constexpr float kIconX = kMenuWidth / 2.0f;

void Monitor(Canvas& c, Colour colour) {
  c.Fill(colour, 1.0f, Outline(kIconX - 11, 3, kIconX + 11, 18, 2.0f, 1.7f));
  // The stand starts where the frame ends, at 18, and the foot begins at 20.5, before the stand
  // ends at 21, so no seam shows between the parts.
  c.Fill(colour, 1.0f, Box(kIconX - 1.2f, 18, kIconX + 1.2f, 21, 0.0f));
  c.Fill(colour, 1.0f, Box(kIconX - 5.5f, 20.5f, kIconX + 5.5f, 22.3f, 0.9f));
}

void ScreenCaptureIcon(Canvas& c, Colour colour) {
  Monitor(c, colour);
  c.Fill(colour, 1.0f, [](float x, float y) {
    return InTriangle(x, y, kIconX - 3, 6.5f, kIconX - 3, 14.5f, kIconX + 4, 10.5f);
  });
}

// Frame and mark have separate colours so that the hover image can show a red mark in a cyan
// frame.
void StopCaptureIcon(Canvas& c, Colour frame, Colour mark) {
  Monitor(c, frame);
  c.Fill(mark, 1.0f, Box(kIconX - 3.5f, 7, kIconX + 3.5f, 14, 1.0f));
}

void QualityIcon(Canvas& c, Colour colour) {
  Monitor(c, colour);
  for (int i = 0; i < 3; ++i) {
    const float left = kIconX - 5.5f + i * 4.0f;
    // The bars share the bottom edge 14.5 and rise by 2.5 each, with tops at 12, 9.5 and 7. A step
    // of 4 and a width of 2.6 leave gaps of 1.4.
    c.Fill(colour, 1.0f, Box(left, 14.5f - 2.5f * (i + 1), left + 2.6f, 14.5f, 0.4f));
  }
}

void PowerIcon(Canvas& c, Colour colour) {
  const float cy = 12.5f;
  c.Fill(colour, 1.0f, [=](float x, float y) {
    // Opens the ring above its centre only, 3.2 to either side of the axis, to make room for the
    // vertical stroke drawn next.
    const bool gap = y < cy && std::fabs(x - kIconX) < 3.2f;
    return Ring(kIconX, cy, 8.5f, 6.7f)(x, y) && !gap;
  });
  c.Fill(colour, 1.0f, Segment(kIconX, 2.5f, kIconX, 11.0f, 0.95f));
}

void CameraIcon(Canvas& c, Colour colour) {
  c.Fill(colour, 1.0f, Box(kIconX - 11, 6, kIconX + 3.5f, 19, 2.2f));
  // The triangle starts at 4.5 while the body ends at 3.5, which leaves a one-pixel gap between
  // them.
  c.Fill(colour, 1.0f, [](float x, float y) {
    return InTriangle(x, y, kIconX + 4.5f, 12.5f, kIconX + 11, 7, kIconX + 11, 18);
  });
  // Over can add coverage but not remove it, so the lens is painted in the panel's colour instead
  // of being cut out. It must come after the body.
  c.Fill(kPanel, 1.0f, Disc(kIconX - 3.8f, 12.5f, 2.6f));
}

// --- the images --------------------------------------------------------

struct Image {
  int id;
  const char* name;
  int width;
  int height;
  // Returning false makes main stop without writing this image.
  std::function<bool(Canvas&)> draw;
};

bool MenuLabel(Canvas& c, const char* text, Colour colour) {
  // The largest size at which the label fits the button with a margin.
  for (int size = 12; size >= 9; --size) {
    // The pixel size is fixed when a face is constructed, so each attempt opens a new one and
    // closes it at the end of the pass.
    const TextFace face("Liberation Sans:bold", size);
    if (!face.IsOpen()) {
      return false;
    }
    // The limit is 89 - 8 = 81 pixels, at least 4 free on either side. A failed measurement (-1)
    // passes this test too, but Draw measures again and returns false.
    if (face.Advance({{text, colour}}) <= kMenuWidth - 8) {
      return face.Draw(c, {{text, colour}}, 0, kMenuWidth, 35);
    }
  }
  // No size down to 9 fits. The failure reaches main and ends the run, so a longer label cannot be
  // clipped unnoticed.
  return false;
}

std::function<bool(Canvas&)> MenuButton(const char* label, bool hover, std::function<void(Canvas&)> icon) {
  // Captures by value, because the function runs after MenuButton has returned. For label only the
  // pointer is copied, so the text must outlive the table, as string literals do.
  return [=](Canvas& c) {
    icon(c);
    return MenuLabel(c, label, hover ? kWhite : kGrey);
  };
}

// Adds the green dot and the text but no background, so the callers that want a button face must
// paint it first. The dot ends at x = 17.5 and the text's span begins at 20.
bool RecordLabel(Canvas& c) {
  const TextFace face("Liberation Sans:bold", 13);
  c.Fill(kGreen, 1.0f, Disc(13.0f, 13.0f, 4.5f));
  return face.IsOpen() && face.Draw(c, {{"Record", kWhite}}, 20, kRecordWidth - 3, 18);
}

void RecordFace(Canvas& c) {
  // The half-pixel inset softens the border: along a straight edge two of the four sub-samples per
  // axis fall inside, giving alpha 0.46 instead of 0.92.
  c.Fill(kFace, 0.92f, Box(0.5f, 0.5f, kRecordWidth - 0.5f, kRecordHeight - 0.5f, 5.0f));
}

void RecordRim(Canvas& c) {
  c.Fill(kRim, 1.0f, Outline(0.5f, 0.5f, kRecordWidth - 0.5f, kRecordHeight - 0.5f, 5.0f, 1.3f));
}

void Antenna(Canvas& c) {
  c.Fill(kBlue, 1.0f, Segment(4.5f, 3.5f, 4.5f, 10.5f, 0.9f));
  // Both arms end at (4.5, 4.5), on the stem, so the three strokes join there.
  c.Fill(kBlue, 1.0f, Segment(1.0f, 0.8f, 4.5f, 4.5f, 0.8f));
  c.Fill(kBlue, 1.0f, Segment(8.0f, 0.8f, 4.5f, 4.5f, 0.8f));
}

std::function<bool(Canvas&)> NetworkLevel(int bars, bool redMark) {
  return [=](Canvas& c) {
    Antenna(c);
    // The mark lies where the bars would stand, and bars are painted over it; the table asks for
    // it only with no bars.
    if (redMark) {
      c.Fill(kRed, 1.0f, Box(12.0f, 2.5f, 19.0f, 9.5f, 0.8f));
    }
    for (int i = 0; i < bars; ++i) {
      // Five bars are the most that fit the 28 x 11 image: the fifth spans 24.6 to 27.0 with its
      // top at 0.5, and a sixth would start above the canvas.
      const float left = 11.0f + i * 3.4f;
      c.Fill(kGreen, 1.0f, Box(left, 10.5f - 2.0f * (i + 1), left + 2.4f, 10.5f, 0.3f));
    }
    return true;
  };
}

std::function<bool(Canvas&)> Chevron(bool glow) {
  return [=](Canvas& c) {
    c.Fill(kPanel, 0.55f, Disc(12.0f, 12.0f, 11.5f));
    if (glow) {
      for (int layer = 4; layer >= 1; --layer) {
        // Half-widths run 6.0, 4.9, 3.8, 2.7. The layers overlap towards the stroke, where four at
        // 0.16 add up to about 0.5 cyan, so the glow fades outwards.
        const float halfWidth = 1.6f + layer * 1.1f;
        const Shape a = Segment(14.5f, 5.5f, 8.5f, 12.0f, halfWidth);
        const Shape b = Segment(8.5f, 12.0f, 14.5f, 18.5f, halfWidth);
        // Both strokes go into one fill; filled separately, they would blend twice where they meet
        // and leave a brighter spot at the elbow.
        c.Fill(kCyan, 0.16f, [&](float x, float y) { return a(x, y) || b(x, y); });
      }
    }
    const Shape a = Segment(14.5f, 5.5f, 8.5f, 12.0f, 1.6f);
    const Shape b = Segment(8.5f, 12.0f, 14.5f, 18.5f, 1.6f);
    c.Fill(kWhite, 1.0f, [&](float x, float y) { return a(x, y) || b(x, y); });
    return true;
  };
}

bool MenuPanel(Canvas& c) {
  // The size comes from the canvas, so the panel follows the width and height given in the table.
  const float w = static_cast<float>(c.width());
  const float h = static_cast<float>(c.height());
  c.Fill(kPanel, 0.80f, Box(0.5f, 0.5f, w - 0.5f, h - 0.5f, 6.0f));
  c.Fill(kRim, 0.75f, Outline(0.5f, 0.5f, w - 0.5f, h - 0.5f, 6.0f, 1.0f));
  return true;
}

std::vector<Image> Images() {
  return {
      {120, "120-tip-glow.png", 24, 24, Chevron(true)},
      {121, "121-tip.png", 24, 24, Chevron(false)},
      {122, "122-menu-panel.png", kMenuWidth, 177, MenuPanel},
      {123, "123-record-on.png", kRecordWidth, kRecordHeight,
       [](Canvas& c) {
         RecordFace(c);
         // The square's centre, (12.5, 13), is close to that of the dot in RecordLabel, so the
         // mark hardly moves between the two states.
         c.Fill(kRed, 1.0f, Box(8.0f, 8.5f, 17.0f, 17.5f, 1.2f));
         return true;
       }},
      {124, "124-record.png", kRecordWidth, kRecordHeight, RecordLabel},
      {125, "125-record-hover.png", kRecordWidth, kRecordHeight,
       [](Canvas& c) {
         RecordFace(c);
         return RecordLabel(c);
       }},
      {126, "126-record-pressed.png", kRecordWidth, kRecordHeight,
       [](Canvas& c) {
         // Face, then rim, then label: the nearly opaque face would hide whatever was painted
         // before it.
         RecordFace(c);
         RecordRim(c);
         return RecordLabel(c);
       }},
      {127, "127-network-0.png", 28, 11, NetworkLevel(0, false)},
      {153, "153-network-1.png", 28, 11, NetworkLevel(0, true)},
      {154, "154-network-2.png", 28, 11, NetworkLevel(3, false)},
      {155, "155-network-3.png", 28, 11, NetworkLevel(5, false)},
      {130, "130-screen-capture.png", kMenuWidth, kMenuButtonHeight,
       MenuButton("Screen capture", false, [](Canvas& c) { ScreenCaptureIcon(c, kGrey); })},
      {131, "131-screen-capture-hover.png", kMenuWidth, kMenuButtonHeight,
       MenuButton("Screen capture", true, [](Canvas& c) { ScreenCaptureIcon(c, kCyan); })},
      {141, "141-stop-capture.png", kMenuWidth, kMenuButtonHeight,
       MenuButton("Stop capture", false, [](Canvas& c) { StopCaptureIcon(c, kGrey, kGrey); })},
      {140, "140-stop-capture-hover.png", kMenuWidth, kMenuButtonHeight,
       MenuButton("Stop capture", true, [](Canvas& c) { StopCaptureIcon(c, kCyan, kRed); })},
      {132, "132-end-live.png", kMenuWidth, kMenuButtonHeight,
       MenuButton("End live", false, [](Canvas& c) { PowerIcon(c, kGrey); })},
      {133, "133-end-live-hover.png", kMenuWidth, kMenuButtonHeight,
       MenuButton("End live", true, [](Canvas& c) { PowerIcon(c, kRed); })},
      {134, "134-video-settings.png", kMenuWidth, kMenuButtonHeight,
       MenuButton("Video settings", false, [](Canvas& c) { CameraIcon(c, kGrey); })},
      {135, "135-video-settings-hover.png", kMenuWidth, kMenuButtonHeight,
       MenuButton("Video settings", true, [](Canvas& c) { CameraIcon(c, kCyan); })},
      {156, "156-picture-quality.png", kMenuWidth, kMenuButtonHeight,
       MenuButton("Picture quality", false, [](Canvas& c) { QualityIcon(c, kGrey); })},
      {157, "157-picture-quality-hover.png", kMenuWidth, kMenuButtonHeight,
       MenuButton("Picture quality", true, [](Canvas& c) { QualityIcon(c, kCyan); })},
  };
}

}  // namespace

int main(int argc, char** argv) {
  // Exit code 2 means a wrong call, 1 an image that could not be drawn or written.
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s IMAGES_DIR\n", argv[0]);
    return 2;
  }
  // The range expression keeps the returned vector alive for the whole loop, so the reference
  // stays valid.
  for (const Image& image : Images()) {
    Canvas canvas(image.width, image.height);
    const std::string path = std::string(argv[1]) + "/" + image.name;
    // The short circuit keeps a failed drawing from being written; images finished earlier stay on
    // disk.
    if (!image.draw(canvas) || !canvas.WritePng(path)) {
      std::fprintf(stderr, "cannot draw %s\n", path.c_str());
      return 1;
    }
  }
  return 0;
}
