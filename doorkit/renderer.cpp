// The local screen renderer.
//
// The SysOp's screen is drawn from the very byte stream the caller gets: this
// file interprets plain text, the PC subset of ANSI (cursor moves, erase,
// colours, save/restore, swallowed music) and AVATAR/0+ straight into
// kit.screen, inside the text window kit.windowTop..windowBottom by
// kit.windowLeft..windowRight. Nothing outside the window is ever written and
// the cursor never leaves it, whatever bytes arrive.
//
// The interpreter is a small state machine whose state lives in KitState so a
// sequence may be split across texts. The hot path is the printable byte in
// Ground: one cell write and an index increment; RenderText runs such bytes in
// a tight loop over local copies of the cursor fields.
#include <algorithm>
#include <array>
#include <cstring>

#include "doorkit/bytemask.h"
#include "doorkit/kit_internal.h"

namespace twk {

namespace {

constexpr uint8_t kBackspace = 8;
constexpr uint8_t kTab = 9;
constexpr uint8_t kLineFeed = 10;
constexpr uint8_t kFormFeed = 12;
constexpr uint8_t kCarriageReturn = 13;
constexpr uint8_t kCtrlV = 22;
constexpr uint8_t kCtrlY = 25;
constexpr uint8_t kEsc = 27;

// AVATAR commands: the byte after ^V.
namespace avatar {
enum : int16_t {
  SetAttribute = 1,      // attribute
  Blink = 2,
  Up = 3,
  Down = 4,
  Left = 5,
  Right = 6,
  ClearToLineEnd = 7,
  MoveTo = 8,            // row, column
  InsertOn = 9,
  ScrollUp = 10,         // lines, top, left, bottom, right
  ScrollDown = 11,       // the same
  ClearArea = 12,        // attribute, rows, columns
  FillArea = 13,         // attribute, character, rows, columns
  DeleteChar = 14,
};
}  // namespace avatar

// ANSI colour number to PC colour.

// AVATAR command numbers that are not command bytes themselves.
constexpr int16_t kRepeatChar = 26;      // ^Y from Ground: character, count
constexpr int16_t kPatternBytes = 27;    // ^V ^Y: collecting the pattern
constexpr int16_t kPatternCount = 28;    // ^V ^Y: the count after the pattern

// Limits that keep hostile repeat patterns bounded. A pattern with one level
// of nested groups expands to at most 251 x 255 bytes, which the pattern cap
// holds; 255 passes over such a pattern fit in the work budget.
constexpr std::size_t kMaxPatternBytes = 65536;
constexpr long kPatternWorkBudget = 1L << 24;
constexpr int kMaxPatternDepth = 8;
// The text of a swallowed music string is never used; keep only its start.
constexpr std::size_t kMaxMusicText = 256;

Cell* Cells() { return kit.screen.cells.data(); }

int IndexOf(int row, int col) { return (row - 1) * ScreenBuffer::kCols + (col - 1); }

void RecomputeIndex() { kit.cellIndex = IndexOf(kit.cursorRow, kit.cursorCol); }

int16_t ClampRow(int row) {
  return static_cast<int16_t>(std::min<int>(std::max<int>(row, kit.windowTop), kit.windowBottom));
}

int16_t ClampCol(int col) {
  return static_cast<int16_t>(std::min<int>(std::max<int>(col, kit.windowLeft), kit.windowRight));
}

void MoveCursor(int row, int col) {
  kit.cursorRow = ClampRow(row);
  kit.cursorCol = ClampCol(col);
  RecomputeIndex();
}

// Fills columns left..right of one row (inclusive) with ch in attr.
void FillRun(int row, int left, int right, uint8_t ch, uint8_t attr) {
  if (left > right) return;
  Cell* p = Cells() + IndexOf(row, left);
  const Cell c{ch, attr};
  std::fill(p, p + (right - left + 1), c);
}

void FillRect(int top, int left, int bottom, int right, uint8_t ch, uint8_t attr) {
  for (int r = top; r <= bottom; ++r) FillRun(r, left, right, ch, attr);
}

// Moves the rows of a rectangle n rows up (or down) inside it and blanks the
// rows that come free; n of 0 or at least the height blanks the rectangle.
// The rectangle must already lie inside the window; an empty one changes
// nothing.
void ScrollRect(int top, int left, int bottom, int right, int n, bool up) {
  if (top > bottom || left > right) return;
  const int height = bottom - top + 1;
  const int width = right - left + 1;
  const uint8_t attr = kit.attribute;
  if (n <= 0 || n >= height) {
    FillRect(top, left, bottom, right, ' ', attr);
    return;
  }
  Cell* cells = Cells();
  if (width == ScreenBuffer::kCols) {
    // Whole rows are contiguous in the buffer: one move.
    const std::size_t moved = sizeof(Cell) * ScreenBuffer::kCols * (height - n);
    if (up) {
      std::memmove(cells + IndexOf(top, 1), cells + IndexOf(top + n, 1), moved);
      FillRect(bottom - n + 1, left, bottom, right, ' ', attr);
    } else {
      std::memmove(cells + IndexOf(top + n, 1), cells + IndexOf(top, 1), moved);
      FillRect(top, left, top + n - 1, right, ' ', attr);
    }
    return;
  }
  if (up) {
    for (int r = top; r + n <= bottom; ++r)
      std::memmove(cells + IndexOf(r, left), cells + IndexOf(r + n, left), sizeof(Cell) * width);
    FillRect(bottom - n + 1, left, bottom, right, ' ', attr);
  } else {
    for (int r = bottom; r - n >= top; --r)
      std::memmove(cells + IndexOf(r, left), cells + IndexOf(r - n, left), sizeof(Cell) * width);
    FillRect(top, left, top + n - 1, right, ' ', attr);
  }
}

void ScrollWindow() { ScrollRect(kit.windowTop, kit.windowLeft, kit.windowBottom, kit.windowRight, 1, true); }

void ClearWindow() {
  FillRect(kit.windowTop, kit.windowLeft, kit.windowBottom, kit.windowRight, ' ', kit.attribute);
  MoveCursor(kit.windowTop, kit.windowLeft);
}

// One row down; at the bottom of the window the window scrolls instead.
void LineFeed() {
  if (kit.cursorRow >= kit.windowBottom) {
    kit.cursorRow = kit.windowBottom;
    ScrollWindow();
  } else {
    ++kit.cursorRow;
  }
  RecomputeIndex();
}

// The cursor has run past the right edge: start of the next row.
void Wrap() {
  kit.cursorCol = kit.windowLeft;
  LineFeed();
}

// Steps 2 and 3 of the printable path: write, advance, wrap at once.
inline void PutCell(uint8_t b) {
  Cells()[kit.cellIndex] = Cell{b, kit.attribute};
  ++kit.cellIndex;
  if (++kit.cursorCol > kit.windowRight) Wrap();
}

void Printable(uint8_t b) {
  if (kit.insertMode == 1) {
    const int count = kit.windowRight - kit.cursorCol;  // cursor .. right-1
    if (count > 0) {
      Cell* p = Cells() + kit.cellIndex;
      std::memmove(p + 1, p, sizeof(Cell) * count);
    }
  }
  PutCell(b);
}

// The Ground table: also what "handled as ordinary" means everywhere else.
void Ordinary(uint8_t b) {
  if (b >= 28) {
    Printable(b);
    return;
  }
  switch (b) {
    case kCtrlV:
      if (kit.avatarOnLocal == 1) {
        kit.avatarParams.clear();
        kit.avatarState = -1;
        kit.parseState = Sequence;
      }
      return;
    case kCtrlY:
      if (kit.avatarOnLocal == 1) {
        kit.avatarParams.clear();
        kit.avatarState = 2;
        kit.avatarCommand = kRepeatChar;
        kit.parseState = Sequence;
      }
      return;
    case kFormFeed:
      kit.attribute = 3;
      ClearWindow();
      return;
    case kEsc:
      kit.parseState = Escape;
      kit.avatarState = 0;
      return;
    case kCarriageReturn:
      kit.cursorCol = kit.windowLeft;
      RecomputeIndex();
      return;
    case kLineFeed:
      LineFeed();
      return;
    case kBackspace:
      if (kit.cursorCol > kit.windowLeft) {
        --kit.cursorCol;
        RecomputeIndex();
        Cells()[kit.cellIndex] = Cell{' ', kit.attribute};
      }
      return;
    case kTab:
      kit.cursorCol = ClampCol((kit.cursorCol / 8) * 8 + 8);
      RecomputeIndex();
      return;
    default:
      Printable(b);
      return;
  }
}

// ---------------------------------------------------------------------------
// ANSI control sequences.

void StoreParameter() {
  if (kit.csiCount < 10 && kit.csiDigitSeen == 1) {
    kit.csiParams[static_cast<std::size_t>(kit.csiCount)] = kit.csiValue;
    ++kit.csiCount;
    kit.csiValue = 0;
    kit.csiDigitSeen = 0;
  }
}

int P1() { return kit.csiParams[0] == 0 ? 1 : kit.csiParams[0]; }
int P2() { return kit.csiParams[1] == 0 ? 1 : kit.csiParams[1]; }

void SelectGraphicRendition() {
  if (kit.csiCount == 0) {
    kit.csiParams[0] = 0;
    kit.csiCount = 1;
  }
  const int count = std::min<int>(kit.csiCount, 10);
  for (int i = 0; i < count; ++i) {
    const int32_t v = kit.csiParams[static_cast<std::size_t>(i)];
    const uint8_t a = kit.attribute;
    if (v == 0) {
      kit.attribute = 7;
    } else if (v == 1) {
      kit.attribute = a | 0x08;
    } else if (v == 5) {
      kit.attribute = a | 0x80;
    } else if (v == 7) {
      kit.attribute = static_cast<uint8_t>((a & 0x88) | ((a & 0x07) << 4) | ((a & 0x70) >> 4));
    } else if (v >= 30 && v <= 37) {
      if (kit.monochrome != 1) kit.attribute = static_cast<uint8_t>((a & 0xF8) | kPcAnsiColour[v - 30]);
    } else if (v >= 40 && v <= 47) {
      if (kit.monochrome != 1) kit.attribute = static_cast<uint8_t>((a & 0x8F) | (kPcAnsiColour[v - 40] << 4));
    }
  }
}

void AnsiByte(uint8_t b) {
  if (b == 'M') {
    kit.musicState = 1;
    return;
  }
  if (b >= '0' && b <= '9') {
    if (kit.csiValue >= 199) {
      kit.parseState = Ground;
      Ordinary(b);
    } else {
      kit.csiValue = kit.csiValue * 10 + (b - '0');
      kit.csiDigitSeen = 1;
    }
    return;
  }
  switch (b) {
    case ';':
      StoreParameter();
      return;
    case 'H':
    case 'f':
      StoreParameter();
      MoveCursor(P1() + kit.windowTop - 1, P2() + kit.windowLeft - 1);
      break;
    case 'A':
      StoreParameter();
      MoveCursor(kit.cursorRow - P1(), kit.cursorCol);
      break;
    case 'B':
      StoreParameter();
      MoveCursor(kit.cursorRow + P1(), kit.cursorCol);
      break;
    case 'C':
      StoreParameter();
      MoveCursor(kit.cursorRow, kit.cursorCol + P1());
      break;
    case 'D':
      StoreParameter();
      MoveCursor(kit.cursorRow, kit.cursorCol - P1());
      break;
    case 's':
      kit.savedCol = kit.cursorCol;
      kit.savedRow = kit.cursorRow;
      break;
    case 'u':
      MoveCursor(kit.savedRow, kit.savedCol);
      break;
    case 'J':
      ClearWindow();
      break;
    case 'K':
      FillRun(kit.cursorRow, kit.cursorCol, kit.windowRight, ' ', kit.attribute);
      break;
    case 'm':
      StoreParameter();
      SelectGraphicRendition();
      break;
    case 'n':
      break;
    default:
      kit.parseState = Ground;
      Ordinary(b);
      return;
  }
  kit.parseState = Ground;
}

// ANSI music: recognised only to be swallowed.
void MusicByte(uint8_t b) {
  if (kit.musicState == 1) {
    if (b == 'F') {
      kit.musicState = 2;
      kit.musicText.clear();
    } else {
      kit.musicState = 0;
      kit.parseState = Ground;
      Ordinary(b);
    }
    return;
  }
  if (b == 14 || b == kEsc) {
    kit.musicText.clear();
    kit.musicState = 0;
    kit.parseState = Ground;
    if (b == kEsc) Ordinary(b);
    return;
  }
  if (kit.musicText.size() < kMaxMusicText) kit.musicText.push_back(static_cast<char>(b));
}

// ---------------------------------------------------------------------------
// AVATAR.

void AwaitParams(int16_t n, int16_t command) {
  kit.avatarState = n;
  kit.avatarCommand = command;
  kit.avatarParams.clear();
}

void AvatarCommandByte(uint8_t b) {
  kit.avatarState = 0;
  if (b >= avatar::SetAttribute && b <= avatar::DeleteChar && b != avatar::InsertOn) kit.insertMode = 0;
  switch (b) {
    case avatar::SetAttribute: AwaitParams(1, avatar::SetAttribute); return;
    case avatar::Blink: kit.attribute |= 0x80; break;
    case avatar::Up: MoveCursor(kit.cursorRow - 1, kit.cursorCol); break;
    case avatar::Down: MoveCursor(kit.cursorRow + 1, kit.cursorCol); break;
    case avatar::Left: MoveCursor(kit.cursorRow, kit.cursorCol - 1); break;
    case avatar::Right: MoveCursor(kit.cursorRow, kit.cursorCol + 1); break;
    case avatar::ClearToLineEnd: FillRun(kit.cursorRow, kit.cursorCol, kit.windowRight, ' ', kit.attribute); break;
    case avatar::MoveTo: AwaitParams(2, avatar::MoveTo); return;
    case avatar::InsertOn: kit.insertMode = 1; break;
    case avatar::ScrollUp: AwaitParams(5, avatar::ScrollUp); return;
    case avatar::ScrollDown: AwaitParams(5, avatar::ScrollDown); return;
    case avatar::ClearArea: AwaitParams(3, avatar::ClearArea); return;
    case avatar::FillArea: AwaitParams(4, avatar::FillArea); return;
    case avatar::DeleteChar: {
      const int count = kit.windowRight - kit.cursorCol;  // cursor+1 .. right
      Cell* p = Cells() + kit.cellIndex;
      if (count > 0) std::memmove(p, p + 1, sizeof(Cell) * count);
      Cells()[IndexOf(kit.cursorRow, kit.windowRight)] = Cell{' ', kit.attribute};
      break;
    }
    case kCtrlY: AwaitParams(1, kCtrlY); return;
    default:
      kit.parseState = Ground;
      Ordinary(b);
      return;
  }
  kit.parseState = Ground;
}

// The budget in kit.patternBudget is shared by a repeat pattern and every
// pattern shown from inside it.
struct DepthGuard {
  DepthGuard() { ++kit.patternDepth; }
  ~DepthGuard() { --kit.patternDepth; }
};

// Replaces the nested group ^V ^Y L <L bytes> m that starts at pat[i] by its
// L bytes repeated m times. False when the pattern ends before the group
// does (nothing beyond the pattern is ever read for it) or when the
// replacement would grow the pattern beyond its cap.
bool ExpandGroup(std::string& pat, std::size_t i) {
  if (i + 2 >= pat.size()) return false;
  const std::size_t len = static_cast<uint8_t>(pat[i + 2]);
  if (i + 3 + len >= pat.size()) return false;
  const std::size_t times = static_cast<uint8_t>(pat[i + 3 + len]);
  const std::size_t rest = pat.size() - (4 + len);
  const std::size_t grown = len * times;
  if (rest + grown > kMaxPatternBytes) return false;
  std::string replacement;
  replacement.reserve(grown);
  for (std::size_t n = 0; n < times; ++n) replacement.append(pat, i + 3, len);
  kit.patternBudget -= static_cast<long>(grown) + 1;
  pat.replace(i, 4 + len, replacement);
  return true;
}

void ShowPattern(int passes) {
  std::string pat;
  pat.swap(kit.repeatPattern);
  if (kit.patternDepth >= kMaxPatternDepth) return;
  if (kit.patternDepth == 0) kit.patternBudget = kPatternWorkBudget;
  DepthGuard guard;
  for (int pass = 0; pass < passes; ++pass) {
    std::size_t i = 0;
    while (i < pat.size()) {
      if (kit.patternBudget <= 0) return;
      const uint8_t c = static_cast<uint8_t>(pat[i]);
      if (c == kCtrlV && i + 1 < pat.size() && static_cast<uint8_t>(pat[i + 1]) == kCtrlY) {
        if (!ExpandGroup(pat, i)) {
          // A group cut short by the end of the pattern, or one too large
          // to hold, ends the pattern there.
          pat.resize(i);
          break;
        }
        continue;
      }
      --kit.patternBudget;
      RenderByte(c);
      ++i;
    }
  }
}

void CarryOut() {
  const std::string& p = kit.avatarParams;
  auto b = [&p](std::size_t n) { return static_cast<uint8_t>(p[n - 1]); };
  kit.avatarState = 0;
  kit.parseState = Ground;
  switch (kit.avatarCommand) {
    case kRepeatChar: {
      const uint8_t ch = b(1);
      for (int n = b(2); n > 0; --n) PutCell(ch);
      break;
    }
    case avatar::SetAttribute:
      kit.attribute = b(1);
      break;
    case avatar::MoveTo:
      MoveCursor(b(1), b(2));
      break;
    case avatar::ScrollUp:
    case avatar::ScrollDown:
      ScrollRect(ClampRow(b(2)), ClampCol(b(3)), ClampRow(b(4)), ClampCol(b(5)), b(1),
                 kit.avatarCommand == avatar::ScrollUp);
      break;
    case avatar::ClearArea:
      FillRect(kit.cursorRow, kit.cursorCol, ClampRow(kit.cursorRow + b(2)), ClampCol(kit.cursorCol + b(3)), ' ',
               b(1));
      break;
    case avatar::FillArea:
      FillRect(kit.cursorRow, kit.cursorCol, ClampRow(kit.cursorRow + b(3)), ClampCol(kit.cursorCol + b(4)), b(2),
               b(1));
      break;
    case kCtrlY:
      kit.parseState = Sequence;
      AwaitParams(b(1), kPatternBytes);
      break;
    case kPatternBytes:
      kit.parseState = Sequence;
      kit.repeatPattern = kit.avatarParams;
      AwaitParams(1, kPatternCount);
      break;
    case kPatternCount:
      ShowPattern(b(1));
      kit.repeatPattern.clear();
      break;
    default:
      break;
  }
}

void AvatarParamByte(uint8_t b) {
  kit.avatarParams.push_back(static_cast<char>(b));
  if (static_cast<int>(kit.avatarParams.size()) >= kit.avatarState) CarryOut();
}

void SequenceByte(uint8_t b) {
  if (kit.musicState > 0)
    MusicByte(b);
  else if (kit.avatarState < 0)
    AvatarCommandByte(b);
  else if (kit.avatarState > 0)
    AvatarParamByte(b);
  else
    AnsiByte(b);
}

void EscapeByte(uint8_t b) {
  if (b == '[') {
    kit.parseState = Sequence;
    kit.csiValue = 0;
    kit.csiCount = 0;
    kit.csiDigitSeen = 0;
    kit.csiParams.fill(1);
  } else {
    kit.parseState = Ground;
    Ordinary(b);
  }
}

// Brings window, cursor and cell index back into agreement when something
// outside the renderer has moved them (a cursor set for the shell, say).
void SyncCursor() {
  if (kit.windowTop < 1 || kit.windowBottom > ScreenBuffer::kRows || kit.windowTop > kit.windowBottom ||
      kit.windowLeft < 1 || kit.windowRight > ScreenBuffer::kCols || kit.windowLeft > kit.windowRight) {
    const bool fits = kit.textRows >= 1 && kit.textRows <= ScreenBuffer::kRows;
    kit.windowTop = 1;
    kit.windowLeft = 1;
    kit.windowBottom = fits ? kit.textRows : ScreenBuffer::kRows;
    kit.windowRight = ScreenBuffer::kCols;
  }
  MoveCursor(kit.cursorRow, kit.cursorCol);
}

}  // namespace

void RendererReset() {
  kit.attribute = 7;
  kit.parseState = Ground;
  kit.musicState = 0;
  kit.musicText.clear();
  const bool fits = kit.textRows >= 1 && kit.textRows <= ScreenBuffer::kRows;
  kit.windowTop = 1;
  kit.windowLeft = 1;
  kit.windowBottom = fits ? kit.textRows : ScreenBuffer::kRows;
  kit.windowRight = ScreenBuffer::kCols;
  kit.cursorRow = kit.savedRow = kit.windowTop;
  kit.cursorCol = kit.savedCol = kit.windowLeft;
  RecomputeIndex();
  kit.avatarState = 0;
  kit.avatarCommand = 0;
  kit.avatarParams.clear();
  kit.repeatPattern.clear();
  kit.insertMode = 0;
  kit.csiParams.fill(0);
  kit.csiValue = 0;
  kit.csiCount = 0;
  kit.csiDigitSeen = 0;
}

void RenderByte(uint8_t b) {
  switch (kit.parseState) {
    case Ground:
      Ordinary(b);
      break;
    case Escape:
      EscapeByte(b);
      break;
    default:
      SequenceByte(b);
      break;
  }
}

namespace {

// How many bytes from p on are printable in Ground (28 and above).
std::size_t PrintableRun(const uint8_t* p, std::size_t n) {
  std::size_t i = 0;
  for (; i + 16 <= n; i += 16) {
    const std::uint32_t m = ByteChunk(p + i).Below(28);
    if (m) return i + LowestBit(m);
  }
  while (i < n && p[i] >= 28) ++i;
  return i;
}

// n cells of the bytes at p, all in attr.
void StoreCells(Cell* out, const uint8_t* p, int n, uint8_t attr) {
  int k = 0;
#if defined(__SSE2__)
  static_assert(sizeof(Cell) == 2, "a cell is its byte and its attribute");
  const __m128i a = _mm_set1_epi8(static_cast<char>(attr));
  for (; k + 16 <= n; k += 16) {
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + k));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + k), _mm_unpacklo_epi8(b, a));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + k + 8), _mm_unpackhi_epi8(b, a));
  }
#endif
  for (; k < n; ++k) out[k] = Cell{p[k], attr};
}

// A colour sequence that lies whole in [p, end): ESC [, digits and
// semicolons, m. Carried out as the byte-by-byte parser would (the same
// parameters, count and attribute left behind), p moved past it; false,
// with nothing changed, for anything else, which the parser then takes
// byte by byte.
bool WholeColorSequence(const uint8_t*& p, const uint8_t* end) {
  if (kit.musicState != 0 || end - p < 3 || p[1] != '[') return false;
  std::array<int32_t, 11> params;
  params.fill(1);
  int16_t count = 0;
  int32_t value = 0;
  bool digit = false;
  for (const uint8_t* q = p + 2; q < end; ++q) {
    const uint8_t b = *q;
    if (b >= '0' && b <= '9') {
      if (value >= 199) return false;
      value = value * 10 + (b - '0');
      digit = true;
    } else if (b == ';' || b == 'm') {
      if (digit) {
        if (count >= 10) return false;
        params[static_cast<std::size_t>(count++)] = value;
        value = 0;
        digit = false;
      }
      if (b == 'm') {
        kit.avatarState = 0;
        kit.csiParams = params;
        kit.csiCount = count;
        kit.csiValue = 0;
        kit.csiDigitSeen = 0;
        SelectGraphicRendition();
        kit.parseState = Ground;
        p = q + 1;
        return true;
      }
    } else {
      return false;
    }
  }
  return false;
}

}  // namespace

void RenderText(const std::string& text) {
  SyncCursor();
  const uint8_t* p = reinterpret_cast<const uint8_t*>(text.data());
  const uint8_t* const end = p + text.size();
  while (p < end) {
    if (kit.parseState == Ground && kit.insertMode == 0 && *p >= 28) {
      // A run of printable bytes, stored in pieces that end at the right
      // edge of the window; cursor fields held in locals, since every cell
      // store could otherwise alias them.
      const uint8_t* const stop = p + PrintableRun(p, static_cast<std::size_t>(end - p));
      Cell* const cells = Cells();
      const uint8_t attr = kit.attribute;
      const int right = kit.windowRight;
      int index = kit.cellIndex;
      int col = kit.cursorCol;
      do {
        const int n = static_cast<int>(std::min<std::ptrdiff_t>(stop - p, right - col + 1));
        StoreCells(cells + index, p, n, attr);
        p += n;
        index += n;
        col += n;
        if (col > right) {
          kit.cellIndex = index;
          kit.cursorCol = static_cast<int16_t>(col);
          Wrap();
          index = kit.cellIndex;
          col = kit.cursorCol;
        }
      } while (p < stop);
      kit.cellIndex = index;
      kit.cursorCol = static_cast<int16_t>(col);
      continue;
    }
    if (*p == kEsc && kit.parseState == Ground && WholeColorSequence(p, end)) continue;
    if (kit.parseState == Sequence && kit.musicState == 0 && kit.avatarState == 0) {
      // The parameters of an ANSI sequence that began in an earlier text:
      // the digits and semicolons as AnsiByte takes them, without a call
      // per byte.
      const uint8_t* const from = p;
      for (; p < end; ++p) {
        if (*p >= '0' && *p <= '9' && kit.csiValue < 199) {
          kit.csiValue = kit.csiValue * 10 + (*p - '0');
          kit.csiDigitSeen = 1;
        } else if (*p == ';') {
          StoreParameter();
        } else {
          break;
        }
      }
      if (p != from) continue;
    }
    RenderByte(*p++);
  }
  kit.screenDirty = true;
}

}  // namespace twk
