// Framed boxes in code page 437 line characters, with an optional block
// shadow, for ANSI and AVATAR callers, each in its own codes. Built only from
// the output channel, so the caller and the local screen get the same bytes.
#include <string>

#include "doorkit/kit_internal.h"

namespace twk {

namespace {

struct BoxStyle {
  char topLeft, horizontal, topRight, bottomRight, bottomLeft, vertical;
};

const BoxStyle kDoubleHorizontal{'\xd5', '\xcd', '\xb8', '\xbe', '\xd4', '\xb3'};
const BoxStyle kDoubleVertical{'\xd6', '\xc4', '\xb7', '\xbd', '\xd3', '\xba'};
const BoxStyle kDouble{'\xc9', '\xcd', '\xbb', '\xbc', '\xc8', '\xba'};
const BoxStyle kSingle{'\xda', '\xc4', '\xbf', '\xd9', '\xc0', '\xb3'};

const BoxStyle& StyleOf(int style) {
  switch (style) {
    case box::DoubleHorizontal: return kDoubleHorizontal;
    case box::DoubleVertical: return kDoubleVertical;
    case box::Double: return kDouble;
    default: return kSingle;
  }
}

const char kShadowBlock = '\xdb';

}  // namespace

void DrawBox(int left, int top, int right, int bottom, int style, int shadow) {
  if (kit.emulation == EmulationAscii) return;
  const BoxStyle& s = StyleOf(style);
  const int w = right - left - 1 > 0 ? right - left - 1 : 0;
  const std::string bar(static_cast<std::size_t>(w), s.horizontal);

  DoorLocate(top, left);
  const int fg = kit.attribute % 16;
  const int bg = kit.attribute / 16;

  DoorPrintLine(s.topLeft + bar + s.topRight);

  // Interior rows start from column 1, where the previous line end left the
  // cursor, and move on to the box's left edge in the caller's terms.
  const std::string interior = s.vertical + std::string(static_cast<std::size_t>(w), ' ') + s.vertical;
  for (int r = top + 1; r < bottom; ++r) DoorPrintLine(CursorForwardText(left - 1) + interior);

  DoorLocate(bottom, left);
  DoorPrintLine(s.bottomLeft + bar + s.bottomRight);

  if (shadow != 0) {
    DoorColor(8, 0);
    for (int r = top + 1; r <= bottom; ++r) {
      DoorLocate(r, right + 1);
      DoorPrint(std::string(2, kShadowBlock));
    }
    DoorLocate(bottom + 1, left + 2);
    DoorPrintLine(std::string(static_cast<std::size_t>(right - left + 1 > 0 ? right - left + 1 : 0), kShadowBlock));
    DoorPrint(ColourResetText());
  }

  DoorColor(fg, bg);
}

}  // namespace twk
