// The caller's terminal for the end-to-end tests: libvterm, an xterm-type
// terminal emulator, at 80 x 25 in UTF-8, fed the bytes a caller received
// (standard input). Writes its screen in the door's screen-dump form
// (standard output): 25 rows of UTF-8 text, then 25 rows of 160 lowercase
// hex digits, each cell's colours as a PC attribute byte (background x 16 +
// foreground, bright foreground 8 to 15 from bold or from colours 8 to 15,
// the terminal's default colours as light grey on black).
#include <cstdio>
#include <string>

extern "C" {
#include <vterm.h>
}

namespace {

// ANSI colour number to PC colour.
constexpr int kPcColour[8] = {0, 4, 2, 6, 1, 5, 3, 7};

int PcColour(const VTermColor& c, bool foreground, bool bold) {
  if (foreground ? VTERM_COLOR_IS_DEFAULT_FG(&c) : VTERM_COLOR_IS_DEFAULT_BG(&c)) return foreground ? (bold ? 15 : 7) : 0;
  if (!VTERM_COLOR_IS_INDEXED(&c)) return -1;  // the door sends no RGB colours
  int idx = c.indexed.idx;
  if (idx > 15) return -1;
  if (foreground && bold && idx < 8) idx += 8;
  return kPcColour[idx & 7] | (idx & 8);
}

void AppendUtf8(std::string& out, uint32_t u) {
  if (u < 0x80) {
    out.push_back(static_cast<char>(u));
  } else if (u < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (u >> 6)));
    out.push_back(static_cast<char>(0x80 | (u & 0x3F)));
  } else if (u < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (u >> 12)));
    out.push_back(static_cast<char>(0x80 | ((u >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (u & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (u >> 18)));
    out.push_back(static_cast<char>(0x80 | ((u >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((u >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (u & 0x3F)));
  }
}

}  // namespace

int main() {
  constexpr int kRows = 25, kCols = 80;
  VTerm* vt = vterm_new(kRows, kCols);
  vterm_set_utf8(vt, 1);
  VTermScreen* screen = vterm_obtain_screen(vt);
  vterm_screen_reset(screen, 1);
  char buf[65536];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, stdin)) > 0) vterm_input_write(vt, buf, n);

  static const char kHex[] = "0123456789abcdef";
  std::string text, attrs;
  for (int row = 0; row < kRows; ++row) {
    for (int col = 0; col < kCols; ++col) {
      VTermScreenCell cell{};
      vterm_screen_get_cell(screen, VTermPos{row, col}, &cell);
      AppendUtf8(text, cell.chars[0] == 0 ? ' ' : cell.chars[0]);
      int fg = PcColour(cell.fg, true, cell.attrs.bold);
      int bg = PcColour(cell.bg, false, false);
      if (cell.attrs.reverse) std::swap(fg, bg);
      const int a = (fg < 0 || bg < 0) ? 0xff : (bg & 7) * 16 + fg + (cell.attrs.blink ? 0x80 : 0);
      attrs.push_back(kHex[(a >> 4) & 15]);
      attrs.push_back(kHex[a & 15]);
    }
    text.push_back('\n');
    attrs.push_back('\n');
  }
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fwrite(attrs.data(), 1, attrs.size(), stdout);
  vterm_free(vt);
  return 0;
}
