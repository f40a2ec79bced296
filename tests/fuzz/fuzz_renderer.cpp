// The local renderer: any byte stream, in texts cut anywhere, into a window
// of 1 to 25 rows. After every text no cell outside the window has changed,
// the window is still the one the reset set up, and the cursor (with its
// cell index) lies inside it.
//
// Input: rows byte, flags byte, then texts, each a length byte and its bytes.
#include <cstdint>
#include <string>

#include "doorkit/kit_internal.h"
#include "tests/fuzz/fuzz_common.h"

namespace {

using twk::Cell;
using twk::ScreenBuffer;
using twk::fuzz::Input;
using twk::kit;

// A screen no renderer would draw by chance: every cell differs from its
// neighbours and from a blank.
void FillMarked(ScreenBuffer& s) {
  for (int i = 0; i < ScreenBuffer::kCells; ++i)
    s.cells[static_cast<std::size_t>(i)] =
        Cell{static_cast<uint8_t>(0x80 + i % 97), static_cast<uint8_t>(0x5A ^ (i % 13))};
}

std::string Where(int row, int col) { return "row " + std::to_string(row) + " col " + std::to_string(col); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  Input in(data, size);
  const int rows = in.Range(-1, 27);  // outside 1..25 the window is the whole screen
  const uint8_t flags = in.Byte();

  kit.textRows = static_cast<int16_t>(rows);
  kit.monochrome = flags & 1;
  kit.avatarOnLocal = (flags & 2) ? 0 : 1;
  kit.cursorRow = static_cast<int16_t>(1 + (flags >> 2) % 30);  // left over from before: reset fixes it
  twk::RendererReset();
  const int top = 1, bottom = rows >= 1 && rows <= 25 ? rows : 25;
  FUZZ_CHECK(kit.windowTop == top && kit.windowBottom == bottom && kit.windowLeft == 1 && kit.windowRight == 80,
             "reset window for " + std::to_string(rows) + " rows");
  FUZZ_CHECK(kit.cursorRow == 1 && kit.cursorCol == 1, "reset homes the cursor");

  FillMarked(kit.screen);
  const ScreenBuffer before = kit.screen;
  while (!in.empty()) {
    const std::string text = in.Text();
    twk::RenderText(text);
    FUZZ_CHECK(kit.windowTop == top && kit.windowBottom == bottom && kit.windowLeft == 1 && kit.windowRight == 80,
               "the window never moves");
    FUZZ_CHECK(kit.cursorRow >= top && kit.cursorRow <= bottom && kit.cursorCol >= 1 && kit.cursorCol <= 80,
               "cursor at " + Where(kit.cursorRow, kit.cursorCol));
    FUZZ_CHECK(kit.cellIndex == (kit.cursorRow - 1) * 80 + (kit.cursorCol - 1), "cell index follows the cursor");
    FUZZ_CHECK(kit.savedRow >= top && kit.savedRow <= bottom && kit.savedCol >= 1 && kit.savedCol <= 80,
               "saved cursor inside the window");
    for (int r = bottom + 1; r <= ScreenBuffer::kRows; ++r)
      for (int c = 1; c <= ScreenBuffer::kCols; ++c) {
        const Cell& a = before.at(r, c);
        const Cell& b = kit.screen.at(r, c);
        FUZZ_CHECK(a.ch == b.ch && a.attr == b.attr, "cell outside the window changed at " + Where(r, c));
      }
    FUZZ_CHECK(kit.musicText.size() <= 4096 && kit.avatarParams.size() <= 256 && kit.repeatPattern.size() <= 256,
               "parser buffers stay small");
  }
  return 0;
}
