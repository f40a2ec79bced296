// The SysOp's console on a terminal, through ncursesw.
//
// The kit's 80 x 25 ScreenBuffer is drawn cell by cell in code page 437
// glyphs and the 16 PC colours; only cells that changed since the last Show
// are drawn again. Keys come back as PC keys: characters as themselves,
// cursor and function keys as ch 0 plus the PC scan code, and a key typed
// with Alt (ESC before it within the escape delay) with alt set.
#define NCURSES_WIDECHAR 1

#include <errno.h>
#include <fcntl.h>
#include <langinfo.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <clocale>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <curses.h>
#include <term.h>

#include "doorkit/cp437.h"
#include "doorkit/linespec.h"
#include "doorkit/platform.h"
#include "doorkit/posix/posix_internal.h"
#include "doorkit/textio.h"

// term.h defines macros named after capabilities (lines, columns, ...).
#undef lines
#undef columns

namespace twk {

namespace posix {

namespace {

struct KeyScan {
  int code;
  uint8_t scan;
  uint8_t altScan;
  uint8_t ch = 0;  // the character the plain key types, with its scan code
};

// ncurses key codes and the PC scan codes of the key, plain and with Alt
// (and the character of Backspace and Enter).
constexpr KeyScan kKeyTable[] = {
    {KEY_UP, 72, 152},    {KEY_DOWN, 80, 160},  {KEY_LEFT, 75, 155}, {KEY_RIGHT, 77, 157},
    {KEY_HOME, 71, 151},  {KEY_END, 79, 159},   {KEY_PPAGE, 73, 153}, {KEY_NPAGE, 81, 161},
    {KEY_IC, 82, 162},    {KEY_DC, 83, 163},    {KEY_A1, 71, 151},   {KEY_A3, 73, 153},
    {KEY_B2, 76, 0},      {KEY_C1, 79, 159},    {KEY_C3, 81, 161},   {KEY_BTAB, 15, 0},
    {KEY_F(11), 133, 139}, {KEY_F(12), 134, 140}, {KEY_BACKSPACE, 14, 14, 8}, {KEY_ENTER, 28, 28, 13},
};

// Alt with a character: the scan code of the key that types it.
struct CharScan {
  char ch;
  uint8_t scan;
};
constexpr CharScan kAltChars[] = {
    {'q', 16}, {'w', 17}, {'e', 18}, {'r', 19}, {'t', 20}, {'y', 21}, {'u', 22}, {'i', 23}, {'o', 24},
    {'p', 25}, {'[', 26}, {']', 27}, {'a', 30}, {'s', 31}, {'d', 32}, {'f', 33}, {'g', 34}, {'h', 35},
    {'j', 36}, {'k', 37}, {'l', 38}, {';', 39}, {'\'', 40}, {'`', 41}, {'\\', 43}, {'z', 44}, {'x', 45},
    {'c', 46}, {'v', 47}, {'b', 48}, {'n', 49}, {'m', 50}, {',', 51}, {'.', 52}, {'/', 53},
    {'1', 120}, {'2', 121}, {'3', 122}, {'4', 123}, {'5', 124}, {'6', 125}, {'7', 126}, {'8', 127},
    {'9', 128}, {'0', 129}, {'-', 130}, {'=', 131},
    {'\r', 28}, {'\n', 28}, {'\b', 14}, {'\x7f', 14}, {'\t', 165}, {'\x1b', 1},
};

void Set(LocalKey& key, uint8_t ch, uint8_t scan, bool alt) {
  key.ch = ch;
  key.scan = scan;
  key.alt = alt;
}

}  // namespace

bool MapCursesKey(int code, bool alt, LocalKey& key) {
  for (const auto& k : kKeyTable) {
    if (k.code != code) continue;
    if (alt) {
      if (k.altScan == 0) return false;
      Set(key, 0, k.altScan, true);
    } else {
      Set(key, k.ch, k.scan, false);
    }
    return true;
  }
  // F1-F10, and their shifted (F13-F22), Ctrl (F25-F34) and Alt (F49-F58)
  // forms as xterm-like terminals report them.
  int f = code - KEY_F0;
  if (f >= 1 && f <= 10) {
    Set(key, 0, static_cast<uint8_t>(alt ? 103 + f : 58 + f), alt);
    return true;
  }
  if (alt) return false;
  if (f >= 13 && f <= 22) {
    Set(key, 0, static_cast<uint8_t>(84 + f - 13), false);
    return true;
  }
  if (f >= 25 && f <= 34) {
    Set(key, 0, static_cast<uint8_t>(94 + f - 25), false);
    return true;
  }
  if (f >= 49 && f <= 58) {
    Set(key, 0, static_cast<uint8_t>(104 + f - 49), true);
    return true;
  }
  if (f == 59 || f == 60) {
    Set(key, 0, static_cast<uint8_t>(139 + f - 59), true);
    return true;
  }
  return false;
}

bool MapAltChar(char32_t ch, LocalKey& key) {
  if (ch >= 'A' && ch <= 'Z') ch = ch - 'A' + 'a';
  for (const auto& k : kAltChars) {
    if (static_cast<char32_t>(static_cast<unsigned char>(k.ch)) == ch) {
      Set(key, 0, k.scan, true);
      return true;
    }
  }
  return false;
}

// The keys xterm-like terminals report with modifiers have no KEY_* codes of
// their own; ncurses names them from the terminfo entry ("kUP3" is Alt-Up,
// "kLFT5" Ctrl-Left).
bool MapCursesKeyName(const std::string& name, LocalKey& key) {
  struct NameScan {
    const char* base;
    uint8_t altScan, ctrlScan;
  };
  static constexpr NameScan kNames[] = {
      {"kUP", 152, 141}, {"kDN", 160, 145}, {"kLFT", 155, 115}, {"kRIT", 157, 116}, {"kHOM", 151, 119},
      {"kEND", 159, 117}, {"kPRV", 153, 132}, {"kNXT", 161, 118}, {"kIC", 162, 146}, {"kDC", 163, 147},
  };
  for (const auto& n : kNames) {
    std::size_t len = std::strlen(n.base);
    if (name.size() != len + 1 || name.compare(0, len, n.base) != 0) continue;
    char mod = name[len];
    if (mod == '3' || mod == '4') {
      Set(key, 0, n.altScan, true);
      return true;
    }
    if (mod == '5' || mod == '6') {
      Set(key, 0, n.ctrlScan, false);
      return true;
    }
    return false;
  }
  return false;
}

}  // namespace posix

namespace {

// ---------------------------------------------------------------------------
// What the emergency restore (a fatal signal) writes to the terminal: the
// terminfo strings that leave the full-screen mode, copied at start so the
// signal handler needs nothing but write().

int g_emergencyFd = -1;
char g_emergencyText[256];
std::size_t g_emergencyLen = 0;

void EmergencyRestoreConsole() {
  if (g_emergencyFd >= 0 && g_emergencyLen > 0) {
    ssize_t ignored = write(g_emergencyFd, g_emergencyText, g_emergencyLen);
    (void)ignored;
  }
}

void AddEmergencyCap(const char* cap) {
  char* s = tigetstr(const_cast<char*>(cap));
  if (s == nullptr || s == reinterpret_cast<char*>(-1)) return;
  std::size_t n = std::strlen(s);
  if (g_emergencyLen + n >= sizeof g_emergencyText) return;
  std::memcpy(g_emergencyText + g_emergencyLen, s, n);
  g_emergencyLen += n;
}

// PC colour number to curses colour number: curses numbers its colours as
// ANSI does.
static_assert(COLOR_BLUE == kPcAnsiColour[1] && COLOR_RED == kPcAnsiColour[4] && COLOR_CYAN == kPcAnsiColour[3] &&
                  COLOR_YELLOW == kPcAnsiColour[6],
              "curses colours in ANSI order");
constexpr short PcToCurses(int pc) { return kPcAnsiColour[pc]; }

// A terminal without UTF-8 gets ASCII stand-ins for the PC glyphs.
wchar_t AsciiStandIn(uint8_t b) {
  if (b >= 0x20 && b < 0x7F) return b;
  if (b == 0) return ' ';
  if (b == 0xB3 || b == 0xBA) return '|';
  if (b == 0xC4 || b == 0xCD) return '-';
  if (b >= 0xB4 && b <= 0xDA) return '+';
  if ((b >= 0xB0 && b <= 0xB2) || (b >= 0xDB && b <= 0xDF) || b == 0xFE) return '#';
  return '?';
}

enum class ColourMode { None, Pairs8, Pairs8Zero, Pairs16 };

class CursesConsole : public Console {
 public:
  CursesConsole(int fd, bool ownFd) : fd_(fd), ownFd_(ownFd) {}
  ~CursesConsole() override { Close(); }

  // Starts ncurses on the terminal; false (with why) when it cannot.
  bool Start(std::string& why) {
    if (tcgetattr(fd_, &saved_) != 0) {
      why = "not a terminal";
      return false;
    }
    savedOk_ = true;
    const char* term = std::getenv("TERM");
    if (!term || !*term) {
      why = "TERM is not set";
      return false;
    }
    int err = 0;
    if (setupterm(term, fd_, &err) != OK) {
      why = std::string("TERM=") + term + " is not known to this system's terminal database";
      unknownTerm_ = true;
      return false;
    }
    del_curterm(cur_term);
    struct winsize ws {};
    if (ioctl(fd_, TIOCGWINSZ, &ws) == 0 && ws.ws_row > 0 && ws.ws_col > 0 &&
        (ws.ws_row < ScreenBuffer::kRows || ws.ws_col < ScreenBuffer::kCols))
      ReportToSysop("the SysOp's console is " + std::to_string(ws.ws_col) + " x " + std::to_string(ws.ws_row) +
                        ": it needs 80 x 25, or part of the screen and the status rows stay hidden",
                    false);
    int inFd = fcntl(fd_, F_DUPFD_CLOEXEC, 0), outFd = fcntl(fd_, F_DUPFD_CLOEXEC, 0);
    in_ = inFd >= 0 ? fdopen(inFd, "r") : nullptr;
    out_ = outFd >= 0 ? fdopen(outFd, "w") : nullptr;
    if (!in_ || !out_) {
      why = "cannot open the terminal streams";
      return false;
    }
    screen_ = newterm(term, out_, in_);
    if (!screen_) {
      why = std::string("cannot start the terminal \"") + term + "\"";
      return false;
    }
    set_term(screen_);
    const char* cs = nl_langinfo(CODESET);
    utf8_ = cs && (std::strcmp(cs, "UTF-8") == 0 || std::strcmp(cs, "utf8") == 0);
    set_escdelay(25);
    raw();
    noecho();
    nonl();
    intrflush(stdscr, FALSE);
    keypad(stdscr, TRUE);
    nodelay(stdscr, TRUE);
    meta(stdscr, TRUE);
    scrollok(stdscr, FALSE);
    leaveok(stdscr, FALSE);
    StartColours();
    DefineCommonKeys();

    g_emergencyLen = 0;
    AddEmergencyCap("sgr0");
    AddEmergencyCap("cnorm");
    AddEmergencyCap("rmkx");
    AddEmergencyCap("rmcup");
    g_emergencyFd = fd_;
    posix::RegisterTermiosRestore(fd_, saved_);
    SetEmergencyRestore(&EmergencyRestoreConsole);
    controlling_ = IsControllingTerminal(fd_);
    fullRedraw_ = true;
    return true;
  }

  bool Present() const override { return true; }
  // Start failed because the terminal database has no entry for TERM.
  bool UnknownTerm() const { return unknownTerm_; }

  void Show(const ScreenBuffer& screen, int cursorRow, int cursorCol) override {
    if (!screen_) return;
    set_term(screen_);
    if (fullRedraw_) clearok(curscr, TRUE);
    int rows = LINES < ScreenBuffer::kRows ? LINES : ScreenBuffer::kRows;
    int cols = COLS < ScreenBuffer::kCols ? COLS : ScreenBuffer::kCols;
    for (int r = 0; r < rows; ++r) {
      for (int c = 0; c < cols; ++c) {
        const Cell& cell = screen.cells[r * ScreenBuffer::kCols + c];
        Cell& was = shown_[r * ScreenBuffer::kCols + c];
        if (!fullRedraw_ && was.ch == cell.ch && was.attr == cell.attr) continue;
        DrawCell(r, c, cell);
        was = cell;
      }
    }
    fullRedraw_ = false;
    int row = cursorRow < 1 ? 1 : cursorRow, col = cursorCol < 1 ? 1 : cursorCol;
    if (row > rows) row = rows;
    if (col > cols) col = cols;
    if (rows > 0 && cols > 0) wmove(stdscr, row - 1, col - 1);
    cursorRow_ = row;
    cursorCol_ = col;
    wnoutrefresh(stdscr);
    doupdate();
  }

  bool ReadKey(LocalKey& key) override {
    if (!screen_) return false;
    set_term(screen_);
    for (;;) {
      wint_t wch = 0;
      int r = wget_wch(stdscr, &wch);
      if (r == ERR) return false;
      if (r == KEY_CODE_YES) {
        if (static_cast<int>(wch) == KEY_RESIZE) {
          fullRedraw_ = true;
          continue;
        }
        if (MapCode(static_cast<int>(wch), false, key)) return true;
        continue;  // a key the door has no code for
      }
      if (wch == 27) {
        // ESC: whatever arrived with it (within the escape delay) is a key
        // typed with Alt; ESC alone stays ESC.
        wint_t next = 0;
        int r2 = wget_wch(stdscr, &next);
        if (r2 == ERR) {
          key = LocalKey{27, 1, false};
          return true;
        }
        if (r2 == KEY_CODE_YES) {
          if (MapCode(static_cast<int>(next), true, key)) return true;
          continue;
        }
        if (next == 27) {  // ESC ESC is two ESC keys
          unget_wch(next);
          key = LocalKey{27, 1, false};
          return true;
        }
        if (posix::MapAltChar(static_cast<char32_t>(next), key)) return true;
        continue;  // Alt with a key that has no PC code
      }
      if (!utf8_ && wch >= 0x80 && wch < 0x100) {
        // A terminal sending Alt as the eighth bit.
        if (posix::MapAltChar(static_cast<char32_t>(wch & 0x7F), key)) return true;
        continue;
      }
      if (wch == 127 || wch == 8) {
        key = LocalKey{8, 14, false};
        return true;
      }
      if (wch < 0x80) {
        key = LocalKey{static_cast<uint8_t>(wch), 0, false};
        return true;
      }
      int b = UnicodeToCp437(static_cast<char32_t>(wch));
      if (b >= 0) {
        key = LocalKey{static_cast<uint8_t>(b), 0, false};
        return true;
      }
    }
  }

  // A terminal that has gone away stays readable for poll; handing it out
  // would turn every idle wait into a busy loop.
  // Looked at here, when a wait asks, and not after every look for a key:
  // a look between the lines of a display costs curses' system call alone.
  int PollFd() const override {
    if (!screen_) return -1;
    NoticeHangup();
    return hungUp_ ? -1 : fd_;
  }

  int RunInteractive(const std::vector<std::string>& argv) override {
    if (!screen_ || argv.empty()) return -1;
    set_term(screen_);
    def_prog_mode();
    endwin();
    CopyScreenToPlainTerminal();
    std::fflush(out_);

    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);

    // Like system(): the door ignores the terminal's interrupt keys while
    // the program runs, the program gets them.
    struct sigaction ign {}, oldInt {}, oldQuit {};
    ign.sa_handler = SIG_IGN;
    sigemptyset(&ign.sa_mask);
    sigaction(SIGINT, &ign, &oldInt);
    sigaction(SIGQUIT, &ign, &oldQuit);

    int status = 127 << 8;
    pid_t pid = fork();
    if (pid == 0) {
      for (int sig : {SIGINT, SIGQUIT, SIGPIPE, SIGHUP, SIGTERM, SIGUSR1}) signal(sig, SIG_DFL);
      sigset_t none;
      sigemptyset(&none);
      sigprocmask(SIG_SETMASK, &none, nullptr);
      if (!controlling_) {
        // Give the program its terminal as its controlling terminal, so a
        // shell gets job control.
        setsid();
        ioctl(fd_, TIOCSCTTY, 0);
      }
      dup2(fd_, 0);
      dup2(fd_, 1);
      dup2(fd_, 2);
      posix::CloseOthersAtExec({});  // the console's terminal and nothing else
      execvp(args[0], args.data());
      _exit(127);
    }
    if (pid > 0) {
      while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
    }
    sigaction(SIGINT, &oldInt, nullptr);
    sigaction(SIGQUIT, &oldQuit, nullptr);
    if (controlling_) {
      // A shell with job control may leave its own group in the foreground.
      sigset_t ttou, old;
      sigemptyset(&ttou);
      sigaddset(&ttou, SIGTTOU);
      sigprocmask(SIG_BLOCK, &ttou, &old);
      tcsetpgrp(fd_, getpgrp());
      sigprocmask(SIG_SETMASK, &old, nullptr);
    }

    reset_prog_mode();
    fullRedraw_ = true;
    if (pid < 0) return 127;
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return 127;
  }

  void Close() override {
    if (closed_) return;
    closed_ = true;
    if (screen_) {
      set_term(screen_);
      endwin();
      delscreen(screen_);
      screen_ = nullptr;
    }
    if (in_) std::fclose(in_);
    if (out_) std::fclose(out_);
    in_ = out_ = nullptr;
    if (savedOk_) tcsetattr(fd_, TCSANOW, &saved_);
    SetEmergencyRestore(nullptr);
    g_emergencyFd = -1;
    posix::UnregisterTermiosRestore(fd_);
    if (ownFd_) close(fd_);
  }

 private:
  // endwin() leaves the full-screen mode, and on most terminals that brings
  // back the screen from before the door. The program run next should start
  // on the door's screen as it was last shown (the shell banner, say), so it
  // is copied there as plain text, and the cursor put where Show left it.
  void CopyScreenToPlainTerminal() {
    char* clear = tigetstr(const_cast<char*>("clear"));
    char* cup = tigetstr(const_cast<char*>("cup"));
    auto usable = [](const char* cap) { return cap != nullptr && cap != reinterpret_cast<char*>(-1); };
    if (!usable(clear) || !usable(cup)) return;
    std::fputs(clear, out_);
    for (int r = 0; r < ScreenBuffer::kRows; ++r) {
      std::string text;
      int last = -1;
      for (int c = 0; c < ScreenBuffer::kCols; ++c)
        if (shown_[r * ScreenBuffer::kCols + c].ch != ' ' && shown_[r * ScreenBuffer::kCols + c].ch != 0) last = c;
      if (last < 0) continue;
      for (int c = 0; c <= last; ++c) {
        uint8_t ch = shown_[r * ScreenBuffer::kCols + c].ch;
        if (utf8_)
          text += Cp437ToUtf8(std::string(1, static_cast<char>(ch == 0 ? ' ' : ch)));
        else
          text.push_back(static_cast<char>(AsciiStandIn(ch)));
      }
      std::fputs(tiparm(cup, r, 0), out_);
      std::fputs(text.c_str(), out_);
    }
    std::fputs(tiparm(cup, cursorRow_ - 1, cursorCol_ - 1), out_);
  }

  void NoticeHangup() const {
    if (hungUp_) return;
    struct pollfd p {fd_, POLLIN, 0};
    if (poll(&p, 1, 0) > 0 && (p.revents & (POLLHUP | POLLERR | POLLNVAL))) hungUp_ = true;
  }

  bool MapCode(int code, bool alt, LocalKey& key) {
    if (code > KEY_MAX) {
      const char* name = keyname(code);
      return name && posix::MapCursesKeyName(name, key);
    }
    return posix::MapCursesKey(code, alt, key);
  }

  // Terminals send the cursor keys in one of two forms depending on the
  // keypad mode, and the terminfo entry names only one: teach ncurses the
  // usual others, so that ESC [ A is Up and never Alt-[ followed by A.
  void DefineCommonKeys() {
    static const struct {
      const char* seq;
      int code;
    } kKeys[] = {
        {"\x1b[A", KEY_UP},   {"\x1b[B", KEY_DOWN},  {"\x1b[C", KEY_RIGHT}, {"\x1b[D", KEY_LEFT},
        {"\x1bOA", KEY_UP},   {"\x1bOB", KEY_DOWN},  {"\x1bOC", KEY_RIGHT}, {"\x1bOD", KEY_LEFT},
        {"\x1b[H", KEY_HOME}, {"\x1b[F", KEY_END},   {"\x1bOH", KEY_HOME},  {"\x1bOF", KEY_END},
        {"\x1b[1~", KEY_HOME}, {"\x1b[4~", KEY_END}, {"\x1b[2~", KEY_IC},   {"\x1b[3~", KEY_DC},
        {"\x1b[5~", KEY_PPAGE}, {"\x1b[6~", KEY_NPAGE}, {"\x1bOP", KEY_F(1)}, {"\x1bOQ", KEY_F(2)},
        {"\x1bOR", KEY_F(3)}, {"\x1bOS", KEY_F(4)},  {"\x1b[11~", KEY_F(1)}, {"\x1b[12~", KEY_F(2)},
        {"\x1b[13~", KEY_F(3)}, {"\x1b[14~", KEY_F(4)}, {"\x1b[15~", KEY_F(5)}, {"\x1b[17~", KEY_F(6)},
        {"\x1b[18~", KEY_F(7)}, {"\x1b[19~", KEY_F(8)}, {"\x1b[20~", KEY_F(9)}, {"\x1b[21~", KEY_F(10)},
        {"\x1b[23~", KEY_F(11)}, {"\x1b[24~", KEY_F(12)},
    };
    for (const auto& k : kKeys)
      if (key_defined(k.seq) == 0) define_key(k.seq, k.code);
  }

  void StartColours() {
    mode_ = ColourMode::None;
    if (!has_colors() || start_color() != OK) return;
    if (COLORS >= 16 && COLOR_PAIRS > 128) {
      mode_ = ColourMode::Pairs16;
      for (int bg = 0; bg < 8; ++bg)
        for (int fg = 0; fg < 16; ++fg)
          init_pair(static_cast<short>(1 + bg * 16 + fg), static_cast<short>(PcToCurses(fg & 7) + (fg & 8)),
                    PcToCurses(bg));
    } else if (COLOR_PAIRS > 64) {
      mode_ = ColourMode::Pairs8;
      for (int bg = 0; bg < 8; ++bg)
        for (int fg = 0; fg < 8; ++fg)
          init_pair(static_cast<short>(1 + bg * 8 + fg), PcToCurses(fg), PcToCurses(bg));
    } else if (COLOR_PAIRS >= 64) {
      // Exactly 64 pairs: pair 0 (the terminal's default, light grey on
      // black) stands for colour 7 on 0, the others fill 1 to 63.
      mode_ = ColourMode::Pairs8Zero;
      for (int bg = 0; bg < 8; ++bg)
        for (int fg = 0; fg < 8; ++fg) {
          int pair = bg * 8 + (fg ^ 7);
          if (pair != 0) init_pair(static_cast<short>(pair), PcToCurses(fg), PcToCurses(bg));
        }
    }
  }

  void DrawCell(int r, int c, const Cell& cell) {
    int fg = cell.attr & 15, bg = (cell.attr >> 4) & 7;
    attr_t attrs = A_NORMAL;
    short pair = 0;
    switch (mode_) {
      case ColourMode::Pairs16:
        pair = static_cast<short>(1 + bg * 16 + fg);
        break;
      case ColourMode::Pairs8:
        pair = static_cast<short>(1 + bg * 8 + (fg & 7));
        if (fg & 8) attrs |= A_BOLD;
        break;
      case ColourMode::Pairs8Zero:
        pair = static_cast<short>(bg * 8 + ((fg & 7) ^ 7));
        if (fg & 8) attrs |= A_BOLD;
        break;
      case ColourMode::None:
        if (bg != 0) attrs |= A_REVERSE;
        if (fg & 8) attrs |= A_BOLD;
        break;
    }
    wchar_t text[2] = {utf8_ ? static_cast<wchar_t>(Cp437ToUnicode(cell.ch)) : AsciiStandIn(cell.ch), 0};
    cchar_t cc;
    setcchar(&cc, text, attrs, pair, nullptr);
    mvwadd_wch(stdscr, r, c, &cc);  // the bottom-right cell reports ERR but is drawn
  }

  int fd_;
  bool ownFd_;
  bool closed_ = false;
  bool savedOk_ = false;
  bool unknownTerm_ = false;
  bool controlling_ = false;
  bool utf8_ = false;
  bool fullRedraw_ = true;
  mutable bool hungUp_ = false;
  int cursorRow_ = 1, cursorCol_ = 1;
  ColourMode mode_ = ColourMode::None;
  struct termios saved_ {};
  FILE* in_ = nullptr;
  FILE* out_ = nullptr;
  SCREEN* screen_ = nullptr;
  std::array<Cell, ScreenBuffer::kCells> shown_{};
};

class NullConsole : public Console {
 public:
  bool Present() const override { return false; }
  void Show(const ScreenBuffer&, int, int) override {}
  bool ReadKey(LocalKey&) override { return false; }
  int PollFd() const override { return -1; }
  int RunInteractive(const std::vector<std::string>&) override { return -1; }
  void Close() override {}
};

}  // namespace

std::unique_ptr<Console> MakeNullConsole() { return std::make_unique<NullConsole>(); }

bool TerminalTypeKnown(const std::string& term) {
  if (term.empty()) return false;
  int err = 0;
  TERMINAL* before = cur_term;
  if (setupterm(term.c_str(), -1, &err) != OK) return false;
  TERMINAL* found = set_curterm(before);
  if (found != nullptr && found != before) del_curterm(found);
  return true;
}

bool IsControllingTerminal(int fd) {
  if (fd < 0 || !isatty(fd)) return false;
  pid_t sid = tcgetsid(fd);  // fails unless fd is our controlling terminal
  return sid != -1 && sid == getsid(0);
}

std::unique_ptr<Console> OpenConsole(const std::string& setting, bool lineUsesTty, bool callerOn) {
  ConsoleSpec parsed;
  const std::string unknown = ParseConsoleSpec(setting, parsed);
  if (!unknown.empty()) throw FatalError("console TWK_CONSOLE=\"" + setting + "\": " + unknown);
  if (parsed.kind == ConsoleKind::None) return MakeNullConsole();
  const bool byDefault = parsed.kind == ConsoleKind::Default;
  if (parsed.kind != ConsoleKind::Device && lineUsesTty) {
    if (byDefault) return MakeNullConsole();  // the caller is on this terminal
    throw FatalError("console TWK_CONSOLE=\"tty\": the caller's line is the controlling terminal");
  }
  const std::string& path = parsed.path;

  int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    if (byDefault) return MakeNullConsole();  // no controlling terminal
    throw FatalError("console TWK_CONSOLE=\"" + setting + "\": cannot open " + path + ": " + ErrnoText());
  }
  if (!isatty(fd)) {
    close(fd);
    throw FatalError("console TWK_CONSOLE=\"" + setting + "\": " + path + " is not a terminal");
  }
  if (lineUsesTty && IsControllingTerminal(fd)) {
    close(fd);
    throw FatalError("console TWK_CONSOLE=\"" + setting + "\": the caller's line is this terminal");
  }
  // The terminal's character set comes from the environment; the rest of
  // the locale (number formats above all) stays "C" for the door's texts.
  std::setlocale(LC_CTYPE, "");
  auto console = std::make_unique<CursesConsole>(fd, true);
  std::string why;
  if (!console->Start(why)) {
    const bool unknownTerm = console->UnknownTerm();
    console.reset();  // closes fd
    if (unknownTerm && callerOn) {
      ReportToSysop(why + "; the call goes on without the SysOp's console");
      return MakeNullConsole();
    }
    if (unknownTerm) throw FatalError(why + ": set TERM to a type it knows (toe -a lists them)");
    if (byDefault) return MakeNullConsole();
    throw FatalError("console TWK_CONSOLE=\"" + setting + "\": " + why);
  }
  return console;
}

}  // namespace twk
