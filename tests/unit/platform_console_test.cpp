// The ncurses console on a pty, as a SysOp's terminal: what reaches the
// terminal when the screen is shown, and the keys read back from it.
#include <gtest/gtest.h>

#include <poll.h>
#include <pty.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <clocale>
#include <mutex>
#include <string>
#include <thread>

#include "doorkit/kit_internal.h"

namespace twk {
namespace {

// A pty whose master side is read all the time, as a terminal would.
class Terminal {
 public:
  Terminal() {
    struct winsize ws {};
    ws.ws_row = 25;
    ws.ws_col = 80;
    EXPECT_EQ(openpty(&master_, &slave_, name_, nullptr, &ws), 0);
    // The settings are kept from before a console opens, so tests can check that it puts them back
    // or never touched them.
    tcgetattr(slave_, &before_);
    // Without a steady reader the pty's buffer could fill up and a console writing to it would
    // block.
    reader_ = std::thread([this] {
      char buf[4096];
      while (!stop_) {
        // The poll ends after 20 ms even when nothing arrives, so the loop sees stop_ soon and the
        // join in HangUp cannot hang.
        struct pollfd p {master_, POLLIN, 0};
        if (poll(&p, 1, 20) <= 0) continue;
        ssize_t n = read(master_, buf, sizeof buf);
        if (n <= 0) return;
        std::lock_guard<std::mutex> lock(mu_);
        seen_.append(buf, static_cast<std::size_t>(n));
      }
    });
  }
  // HangUp does nothing the second time, because master_ is then -1, so a test may call it before
  // this destructor does.
  ~Terminal() {
    HangUp();
    close(slave_);
  }
  // The terminal goes away (its window closed).
  void HangUp() {
    if (master_ < 0) return;
    stop_ = true;
    reader_.join();
    close(master_);
    master_ = -1;
  }
  // What the terminal received since the last call (after a short quiet).
  std::string Take() {
    // The pause gives the reader thread time to collect what is still on its way. Swapping under
    // the lock then empties seen_ in one step, so no byte is lost or returned twice.
    std::this_thread::sleep_for(std::chrono::milliseconds(80));
    std::lock_guard<std::mutex> lock(mu_);
    std::string s;
    s.swap(seen_);
    return s;
  }
  void Type(const std::string& bytes) { ASSERT_EQ(write(master_, bytes.data(), bytes.size()), (ssize_t)bytes.size()); }
  const char* path() const { return name_; }
  int slave() const { return slave_; }
  const struct termios& before() const { return before_; }

 private:
  int master_ = -1, slave_ = -1;
  char name_[256] = {};
  struct termios before_ {};
  std::thread reader_;
  std::atomic<bool> stop_{false};
  // Guards seen_, which the reader thread appends to while the test thread takes from it.
  std::mutex mu_;
  std::string seen_;
};

// The environment of a SysOp's UTF-8 xterm for the test's duration.
class PlatformConsole : public ::testing::Test {
 protected:
  void SetUp() override {
    // The value is copied because the setenv below may invalidate the pointer getenv returned. The
    // flag keeps an unset TERM apart from an empty one.
    if (const char* t = getenv("TERM")) oldTerm_ = t, hadTerm_ = true;
    setenv("TERM", "xterm-256color", 1);
    setenv("LC_ALL", "C.UTF-8", 1);
  }
  void TearDown() override {
    if (hadTerm_)
      setenv("TERM", oldTerm_.c_str(), 1);
    else
      unsetenv("TERM");
    unsetenv("LC_ALL");
    // Changing the environment does not change a locale already set in the process, so it goes
    // back to the startup locale here for later tests.
    std::setlocale(LC_ALL, "C");
  }
  std::string oldTerm_;
  bool hadTerm_ = false;
};

// ReadKey is tried first and the wait comes after, in steps of at most 20 ms, so it is also called
// again when no new byte arrives. If PollFd is -1, poll ignores the entry and simply sleeps.
bool NextKey(Console& console, LocalKey& key, int ms = 1000) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (std::chrono::steady_clock::now() < end) {
    if (console.ReadKey(key)) return true;
    struct pollfd p {console.PollFd(), POLLIN, 0};
    poll(&p, 1, 20);
  }
  return false;
}

const std::string kHorizontal = "\xE2\x94\x80";  // code page 437 byte C4
const std::string kBlock = "\xE2\x96\x88";       // DB

TEST_F(PlatformConsole, ShowsChangedCellsInPcGlyphs) {
  Terminal term;
  auto console = OpenConsole(term.path(), false);
  ASSERT_TRUE(console->Present());
  // Drops what opening the console wrote, so the next Take holds only what Show draws.
  term.Take();

  ScreenBuffer screen;
  // The first cell and the last one are used, so both ends of the 25 by 80 screen are covered.
  screen.at(1, 1) = Cell{0xC4, 0x1F};
  screen.at(25, 80) = Cell{'Z', 0x4E};
  console->Show(screen, 5, 10);
  std::string first = term.Take();
  EXPECT_NE(first.find(kHorizontal), std::string::npos);
  EXPECT_NE(first.find('Z'), std::string::npos);

  console->Show(screen, 5, 10);
  EXPECT_EQ(term.Take().find(kHorizontal), std::string::npos) << "nothing changed, nothing drawn";

  screen.at(2, 2) = Cell{0xDB, 0x07};
  console->Show(screen, 5, 10);
  std::string third = term.Take();
  EXPECT_NE(third.find(kBlock), std::string::npos);
  EXPECT_EQ(third.find(kHorizontal), std::string::npos);
  // The glyph checks alone would miss a redraw of other cells; the size limit leaves room for one
  // cell, its colour and cursor moves, and not for a full screen.
  EXPECT_LT(third.size(), 64u);

  // A program run on the terminal, then the whole screen again.
  EXPECT_EQ(console->RunInteractive({"sh", "-c", "echo inside-the-shell; exit 4"}), 4);
  EXPECT_NE(term.Take().find("inside-the-shell"), std::string::npos);
  // The buffer is the same as at the last Show, but the program has written over the terminal.
  // Comparing with the cells drawn before would send nothing, so both glyphs must come again.
  console->Show(screen, 5, 10);
  std::string again = term.Take();
  EXPECT_NE(again.find(kHorizontal), std::string::npos);
  EXPECT_NE(again.find(kBlock), std::string::npos);

  console->Close();
  struct termios after {};
  // The slave side is still open in term, so its settings can be read after the console has
  // closed.
  tcgetattr(term.slave(), &after);
  EXPECT_EQ(after.c_lflag, term.before().c_lflag);
  EXPECT_EQ(after.c_iflag, term.before().c_iflag);
  EXPECT_EQ(after.c_oflag, term.before().c_oflag);
}

TEST_F(PlatformConsole, KeysComeBackAsPcKeys) {
  Terminal term;
  auto console = OpenConsole(term.path(), false);
  // Arrow keys are typed in both forms terminals use, ESC O and ESC [. An escape byte before a
  // character means Alt, while one alone is the Escape key. The two UTF-8 bytes of e acute come
  // back as the single code page 437 byte 0x82.
  const struct {
    const char* typed;
    uint8_t ch, scan;
    bool alt;
  } cases[] = {
      {"q", 'q', 0, false},        {"\r", 13, 0, false},        {"\x7f", 8, 14, false},
      {"\x1bOA", 0, 72, false},    {"\x1b[B", 0, 80, false},    {"\x1bOP", 0, 59, false},
      {"\x1b[24~", 0, 134, false}, {"\x1b[3~", 0, 83, false},   {"\x1bx", 0, 45, true},
      {"\x1bH", 0, 35, true},      {"\x1b=", 0, 131, true},     {"\x1b-", 0, 130, true},
      {"\x1b[1;3A", 0, 152, true}, {"\xC3\xA9", 0x82, 0, false}, {"\x1b", 27, 1, false},
  };
  for (const auto& c : cases) {
    term.Type(c.typed);
    LocalKey key;
    // Adding 1 skips the first byte, which is often an escape, so a failure message does not send
    // control sequences to the screen. For one-byte entries this leaves an empty string.
    ASSERT_TRUE(NextKey(*console, key)) << c.typed + 1;
    EXPECT_EQ(key.ch, c.ch) << c.typed + 1;
    // A key without a character is known by its scan code alone, so the code is compared for those
    // keys only.
    if (c.ch == 0) {
      EXPECT_EQ(key.scan, c.scan) << c.typed + 1;
    }
    EXPECT_EQ(key.alt, c.alt) << c.typed + 1;
    // Nothing may be left over from a sequence: a F12 read short would give its remaining bytes as
    // further keys.
    EXPECT_FALSE(console->ReadKey(key)) << "one key for " << c.typed + 1;
  }
  console->Close();
}

TEST_F(PlatformConsole, AVanishedTerminalIsNotWaitedOn) {
  Terminal term;
  auto console = OpenConsole(term.path(), false);
  EXPECT_GE(console->PollFd(), 0);
  term.HangUp();
  LocalKey key;
  // The failed read comes before the question about the descriptor. Poll reports a hung-up
  // descriptor as ready at once each time, so a loop that kept waiting on it would spin.
  EXPECT_FALSE(console->ReadKey(key));
  EXPECT_EQ(console->PollFd(), -1) << "poll would report it readable for ever";
  console->Close();
}

TEST_F(PlatformConsole, OpeningByValue) {
  EXPECT_FALSE(OpenConsole("none", false)->Present());
  EXPECT_FALSE(OpenConsole("", true)->Present()) << "never the caller's own terminal";
  EXPECT_THROW(OpenConsole("tty", true), FatalError);
  EXPECT_THROW(OpenConsole("bogus", false), FatalError);
  EXPECT_THROW(OpenConsole("/nonexistent/tty", false), FatalError);
  // This path can be opened but is not a terminal, unlike the one above, which does not exist.
  EXPECT_THROW(OpenConsole("/dev/null", false), FatalError);

  Terminal term;
  setenv("TERM", "no-such-terminal-type", 1);
  // A try block is used because the message is checked too: it must name the terminal type. The
  // failure line is reached only if nothing is thrown.
  try {
    OpenConsole(term.path(), false);
    ADD_FAILURE() << "an unknown terminal type must be refused";
  } catch (const FatalError& e) {
    EXPECT_NE(std::string(e.what()).find("no-such-terminal-type"), std::string::npos) << e.what();
  }
  struct termios after {};
  tcgetattr(term.slave(), &after);
  EXPECT_EQ(after.c_lflag, term.before().c_lflag) << "a refused terminal is left alone";
}

TEST(PlatformConsoleNull, HasNothing) {
  auto console = MakeNullConsole();
  LocalKey key;
  EXPECT_FALSE(console->Present());
  EXPECT_FALSE(console->ReadKey(key));
  EXPECT_EQ(console->PollFd(), -1);
  // The command would exit with 0, so -1 shows that it was not run.
  EXPECT_EQ(console->RunInteractive({"true"}), -1);
}

}  // namespace
}  // namespace twk
