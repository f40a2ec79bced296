// The screen dump: the SysOp's 80 x 25 screen as a text file, for the host
// (SIGUSR1, TWK_SCREEN_DUMP) and for the end-to-end tests. First the 25 rows
// as UTF-8 text (byte 0 as a blank), then the 25 rows of attribute bytes as
// 160 lowercase hexadecimal digits each; every line ends in LF.
#include <string>

#include "doorkit/kit_internal.h"

namespace twk {

std::string ScreenDumpText(const ScreenBuffer& screen) {
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(ScreenBuffer::kRows * (ScreenBuffer::kCols * 3 + 1) +
              ScreenBuffer::kRows * (ScreenBuffer::kCols * 2 + 1));
  for (int row = 1; row <= ScreenBuffer::kRows; ++row) {
    std::string cells;
    for (int col = 1; col <= ScreenBuffer::kCols; ++col) {
      uint8_t ch = screen.at(row, col).ch;
      cells.push_back(static_cast<char>(ch == 0 ? ' ' : ch));
    }
    out += Cp437ToUtf8(cells);
    out.push_back('\n');
  }
  for (int row = 1; row <= ScreenBuffer::kRows; ++row) {
    for (int col = 1; col <= ScreenBuffer::kCols; ++col) {
      uint8_t a = screen.at(row, col).attr;
      out.push_back(kHex[a >> 4]);
      out.push_back(kHex[a & 15]);
    }
    out.push_back('\n');
  }
  return out;
}

void WriteScreenDump() {
  if (kit.screenDumpPath.empty()) return;
  // A dump that cannot be written (a full disk) is the SysOp's trouble, not
  // the end of the call.
  try {
    WriteFileAtomic(kit.screenDumpPath, ScreenDumpText(kit.screen));
  } catch (const FatalError& e) {
    ReportToSysop(e.what());
  }
}

}  // namespace twk
