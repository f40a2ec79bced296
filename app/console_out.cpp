// Output straight to the local console and the local line input, for the
// dialogue of the local copy (there is no caller then).
#include <vector>

#include "app/app.h"
#include "doorkit/kit.h"

namespace twk {

namespace {

int Bottom() {
  int b = kit.windowBottom;
  if (b < 1 || b > ScreenBuffer::kRows) b = ScreenBuffer::kRows;
  return b;
}

int Top() {
  int t = kit.windowTop;
  if (t < 1 || t > Bottom()) t = 1;
  return t;
}

void ScrollUp() {
  int top = Top(), bottom = Bottom();
  for (int r = top; r < bottom; ++r)
    for (int c = 1; c <= ScreenBuffer::kCols; ++c) kit.screen.at(r, c) = kit.screen.at(r + 1, c);
  for (int c = 1; c <= ScreenBuffer::kCols; ++c) kit.screen.at(bottom, c) = Cell{' ', 7};
  ++kit.consoleScrolled;  // so the line input can find its echoed cells again
}

void LineFeed() {
  int bottom = Bottom();
  if (kit.consoleRow < bottom)
    ++kit.consoleRow;
  else if (kit.consoleRow == bottom)
    ScrollUp();
  // Below the text window (the status rows) the cursor stays on its row.
}

void PutByte(uint8_t b) {
  if (b == '\r') {
    kit.consoleCol = 1;
    return;
  }
  if (b == '\n') {
    LineFeed();
    return;
  }
  if (kit.consoleCol > ScreenBuffer::kCols) {
    kit.consoleCol = 1;
    LineFeed();
  }
  kit.screen.at(kit.consoleRow, kit.consoleCol) = Cell{b, kit.consoleAttribute};
  ++kit.consoleCol;
}

}  // namespace

void ConsoleLocate(int row, int col) {
  if (row < 1) row = 1;
  if (row > ScreenBuffer::kRows) row = ScreenBuffer::kRows;
  if (col < 1) col = 1;
  if (col > ScreenBuffer::kCols) col = ScreenBuffer::kCols;
  kit.consoleRow = static_cast<int16_t>(row);
  kit.consoleCol = static_cast<int16_t>(col);
}

void ConsoleColor(int fg, int bg) {
  kit.consoleAttribute = static_cast<uint8_t>((bg * 16 + fg) & 0xFF);
}

void ConsolePrint(const std::string& text) {
  for (char c : text) PutByte(static_cast<uint8_t>(c));
  kit.screenDirty = true;
}

void ConsolePrintLine(const std::string& text) { ConsolePrint(text + "\r\n"); }

void ConsoleShow() {
  if (kit.console && kit.console->Present()) {
    int col = kit.consoleCol > ScreenBuffer::kCols ? ScreenBuffer::kCols : kit.consoleCol;
    kit.console->Show(kit.screen, kit.consoleRow, col);
  }
  kit.screenDirty = false;
}

std::string ConsoleLineInput() {
  std::string text;
  // Where each typed character was echoed, so BS can blank it again.
  struct Echo {
    long row;
    int16_t col;
    long scrolledThen;
  };
  std::vector<Echo> cells;
  auto eraseLast = [&]() {
    Echo e = cells.back();
    cells.pop_back();
    text.pop_back();
    long row = e.row - (kit.consoleScrolled - e.scrolledThen);
    if (row < 1) return;  // scrolled off the screen
    kit.screen.at(static_cast<int>(row), e.col) = Cell{' ', kit.consoleAttribute};
    kit.consoleRow = static_cast<int16_t>(row);
    kit.consoleCol = e.col;
    kit.screenDirty = true;
  };
  ConsoleShow();
  for (;;) {
    while (!LocalKeyWaiting()) IdleWait();
    std::string k = LocalKeyText();
    if (k.empty() || k[0] == '\0') continue;  // no key, or a key without a character
    uint8_t c = static_cast<uint8_t>(k[0]);
    if (c == '\r') break;
    if (c == 8) {
      if (!text.empty()) eraseLast();
    } else if (c == 27) {
      while (!text.empty()) eraseLast();
    } else if (c >= 32 && c != 127) {
      if (kit.consoleCol > ScreenBuffer::kCols) {
        kit.consoleCol = 1;
        LineFeed();
      }
      cells.push_back(Echo{kit.consoleRow, kit.consoleCol, kit.consoleScrolled});
      text.push_back(static_cast<char>(c));
      ConsolePrint(std::string(1, static_cast<char>(c)));
    }
    ConsoleShow();
  }
  return text;
}

}  // namespace twk
