// The text-file display: raw blocks, paging with the More prompt, the pause
// and stop keys, and the missing file.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

#include "doorkit/textio.h"

#include "tests/support/fake_platform.h"
#include "tests/support/reference_lines.h"

using namespace twk;
using namespace twk::testing;

namespace {

// A form feed as an ANSI caller gets it: the local screen's clear in cyan.
const std::string kCallersClear = "\x1b[0;36m\x1b[2J\x1b[H";

class TempFile {
 public:
  explicit TempFile(const std::string& bytes) {
    char name[] = "/tmp/twk-text-XXXXXX";
    int fd = mkstemp(name);
    path_ = name;
    ::close(fd);
    std::ofstream(path_, std::ios::binary) << bytes;
  }
  ~TempFile() { std::remove(path_.c_str()); }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

std::string Lines(int n) {
  std::string s;
  for (int i = 1; i <= n; ++i) s += "line " + std::to_string(i) + "\r\n";
  return s;
}

const std::string kPrompt = "More Y/N ? ";
// The eraser, and the erase to the line's end that an ANSI caller gets after it.
const std::string kErase = std::string(12, '\x08') + "\x1b[K";

// Types the keys of `answers` one at a time whenever the door waits after a
// More prompt has been sent (the display itself never waits).
void AnswerPrompts(TestKit& t, const std::string& answers) {
  auto next = std::make_shared<std::size_t>(0);
  t.clock->onSleep = [&t, answers, next](uint32_t) {
    if (*next < answers.size() && t.line->input.empty() && t.line->output.find(kPrompt) != std::string::npos) {
      t.line->Feed(answers.substr(*next, 1));
      ++*next;
    }
  };
}

}  // namespace

TEST(TextFilePaged, TwentyLinesFirstThenTwentyTwo) {
  TempFile f(Lines(50));
  TestKit t;
  AnswerPrompts(t, "\ry");
  ShowFilePaged(f.path(), 0);
  std::string expected = kCallersClear + "Press [S]top Or [P]ause\r\n\r\n";
  for (int i = 1; i <= 20; ++i) expected += "line " + std::to_string(i) + "\r\n";
  expected += kPrompt + kErase;  // Enter: no echo
  for (int i = 21; i <= 42; ++i) expected += "line " + std::to_string(i) + "\r\n";
  expected += kPrompt + "Y" + kErase;
  for (int i = 43; i <= 50; ++i) expected += "line " + std::to_string(i) + "\r\n";
  EXPECT_EQ(t.Sent(), expected);
}

TEST(TextFilePaged, NoEndsAtOnceAndOtherKeysAreIgnored) {
  TempFile f(Lines(30));
  TestKit t;
  AnswerPrompts(t, "sPqn");  // only the n answers
  ShowFilePaged(f.path(), 0);
  std::string sent = t.Sent();
  EXPECT_NE(sent.find("line 20\r\n" + kPrompt + "N" + kErase), std::string::npos);
  EXPECT_EQ(sent.find("line 21"), std::string::npos);
  EXPECT_EQ(sent.substr(sent.size() - kErase.size()), kErase);
}

TEST(TextFilePaged, ShortFileShowsNoPrompt) {
  TempFile f(Lines(20));
  TestKit t;
  ShowFilePaged(f.path(), 0);
  EXPECT_EQ(t.Sent().find("More"), std::string::npos);
}

TEST(TextFilePaged, StopKeyEndsTheDisplay) {
  TempFile f(Lines(15));
  TestKit t;
  t.line->Feed("s");  // waiting before the first line is shown
  ShowFilePaged(f.path(), 0);
  std::string sent = t.Sent();
  EXPECT_NE(sent.find("line 1\r\n"), std::string::npos);
  EXPECT_EQ(sent.find("line 2\r\n"), std::string::npos);
}

TEST(TextFileRaw, BlocksOfTwelveBytesAndStopIgnoredInPauseOnlyMode) {
  std::string art = "\x1b[1;31mLOGO\x1b[0m\r\n\x1a trailing";
  TempFile f(art);
  TestKit t;
  t.line->Feed("s");
  ShowFile(f.path(), 1);
  EXPECT_EQ(t.Sent(), kCallersClear + "Press [P]ause\r\n\r\n" + art);
  EXPECT_TRUE(t.line->input.empty());  // the S was taken and ignored
}

// The monitor's pass after each block or line is cut short within a tick:
// the minutes field must still be rewritten when a block may have
// overwritten it or a time key has moved the clock (the fake clock stands
// still here).
TEST(TextFileRunOfTexts, MinutesFieldRewrittenWithinATick) {
  const std::string field = " 30 MIN  ";
  for (auto show : {ShowFile, ShowFilePaged}) {
    {
      TestKit t;
      kit.windowBottom = 25;  // a window over the status row
      TempFile f("line 1\r\nline 2\r\n\x1b[25;72H#########\r\nline 4 and some more\r\n");
      show(f.path(), 1);
      EXPECT_EQ(t.Row(25).substr(71, 9), field);
    }
    {
      TestKit t;
      kit.settings[set::timeAdjustKeys] = 1;
      TempFile f(Lines(6));
      CallMonitor(MonitorCheck);
      ASSERT_EQ(t.Row(25).substr(71, 9), field);
      t.console->Alt(scan::AltMinus);  // taken after the first block or line
      show(f.path(), 1);
      EXPECT_EQ(t.Row(25).substr(71, 9), " 29 MIN  ");
    }
  }
}

TEST(TextFileRaw, AKeyPausesAfterTheBlockItCameAfterOnBothScreens) {
  // The SysOp presses P during the display; when the pause begins, the
  // caller has had whole blocks up to the one after which the key was seen,
  // and the local screen shows exactly those bytes.
  std::string art;
  for (int i = 0; i < 30; ++i) art += "abcdefghij";
  TempFile f(art);
  TestKit t;
  int reads = 0;
  t.console->beforeRead = [&] {
    if (++reads == 8) t.console->Key('p');
  };
  std::string sentAtPause, screenAtPause;
  t.clock->onSleep = [&](uint32_t) {
    if (!sentAtPause.empty()) return;
    sentAtPause = t.line->output;
    for (int row = 3; row <= 6; ++row) screenAtPause += t.Row(row);
    t.console->Key('z');  // ends the pause
  };
  ShowFile(f.path(), 1);
  const std::string notice = kCallersClear + "Press [P]ause\r\n\r\n";
  ASSERT_EQ(sentAtPause.compare(0, notice.size(), notice), 0);
  const std::string shown = sentAtPause.substr(notice.size());
  EXPECT_EQ(shown.size() % 12, 0u);
  EXPECT_GT(shown.size(), 0u);
  EXPECT_LT(shown.size(), art.size());
  EXPECT_EQ(shown, art.substr(0, shown.size()));
  EXPECT_EQ(screenAtPause.substr(0, shown.size()), shown);
  EXPECT_EQ(screenAtPause.find_first_not_of(' ', shown.size()), std::string::npos) << "nothing beyond it";
  EXPECT_EQ(t.Sent(), notice + art);
}

TEST(TextFilePaged, AStopKeyEndsAfterTheLineItCameAfterOnBothScreens) {
  TempFile f(Lines(15));
  TestKit t;
  int reads = 0;
  t.console->beforeRead = [&] {
    if (++reads == 6) t.console->Key('s');
  };
  ShowFilePaged(f.path(), 0);
  const std::string notice = kCallersClear + "Press [S]top Or [P]ause\r\n\r\n";
  const std::string sent = t.Sent();
  ASSERT_EQ(sent.compare(0, notice.size(), notice), 0);
  std::string expected;
  int shown = 0;
  while (notice.size() + expected.size() < sent.size()) expected += "line " + std::to_string(++shown) + "\r\n";
  EXPECT_EQ(sent, notice + expected);
  EXPECT_GT(shown, 0);
  EXPECT_LT(shown, 15);
  for (int i = 1; i <= 15; ++i) {
    const std::string row = t.Row(2 + i);
    EXPECT_EQ(row.substr(0, row.find_last_not_of(' ') + 1), i <= shown ? "line " + std::to_string(i) : "") << i;
  }
}

TEST(TextFileRaw, PauseWaitsTenSecondsOrUntilAKey) {
  TempFile f(std::string(40, 'x'));
  {
    TestKit t;
    t.line->Feed("p");
    uint32_t start = t.clock->ticks;
    ShowFile(f.path(), 1);
    uint32_t waited = t.clock->ticks - start;
    // Seconds are counted as whole ticks/18 units from a unit already begun.
    EXPECT_GE(waited, 9u * 18);
    EXPECT_LE(waited, 10u * 18 + 1);
  }
  {
    TestKit t;
    t.line->Feed("p");
    int sleeps = 0;
    t.clock->onSleep = [&](uint32_t) {
      if (++sleeps == 5) t.line->Feed("z");
    };
    uint32_t start = t.clock->ticks;
    ShowFile(f.path(), 1);
    EXPECT_LT(t.clock->ticks - start, 18u);
    EXPECT_TRUE(t.line->input.empty());  // the key that ended the pause is discarded
    EXPECT_EQ(t.Sent(), kCallersClear + "Press [P]ause\r\n\r\n" + std::string(40, 'x'));
  }
}

TEST(TextFileMissing, NoticeAndPauseOnly) {
  TestKit t;
  uint32_t start = t.clock->ticks;
  ShowFilePaged("/nonexistent/TWKHELP.TXT", 0);
  EXPECT_EQ(t.Sent(), "\r\n\r\nData File Not Found.\r\n\r\n");
  EXPECT_EQ(t.clock->ticks - start, 36u);
}

TEST(TextFileAskKey, KeyTypedDuringThePromptAnswersItAfterwards) {
  TestKit t;
  t.line->Feed("x");
  t.line->Feed("y");
  std::string answer;
  AskKey(kPrompt, "yn\r", answer);
  EXPECT_EQ(answer, "Y");
  EXPECT_EQ(t.Sent(), kPrompt);
}

namespace {

std::vector<std::string> ReadAll(const std::string& bytes, std::size_t pieceBound = 0) {
  TempFile f(bytes);
  TextReader in(f.path(), pieceBound);
  std::vector<std::string> lines;
  std::string line;
  while (in.ReadLine(line)) lines.push_back(line);
  return lines;
}

}  // namespace

TEST(TextReaderLines, LineEndsCtrlZAndTheLastLine) {
  using V = std::vector<std::string>;
  const std::string long40(40, 'x');
  struct Case {
    std::string bytes;
    V want;
  } cases[] = {
      {"", V{}},
      {"a\r\nb\r\n", V{"a", "b"}},
      {"a\rb\nc", V{"a", "b", "c"}},
      {"a\n\rb", V{"a", "", "b"}},
      {"\r\n\r\n", V{"", ""}},
      {"ab\x1a" "cd\r\n", V{"ab"}},
      {"\x1a", V{}},
      {long40 + "\r\n" + long40, V{long40, long40}},
      {std::string(15, 'y') + "\r" + std::string(16, 'z') + "\n", V{std::string(15, 'y'), std::string(16, 'z')}},
      {long40 + "\x1a", V{long40}},
  };
  for (const Case& c : cases) EXPECT_EQ(ReadAll(c.bytes), c.want) << "bytes: " << c.bytes;
}

TEST(TextReaderLines, LinesAcrossEveryBlockAndChunkBoundary) {
  // Lines of every length from 0 to 70 in turn, with CR LF, CR and LF ends,
  // over more than two of the reader's 64 KiB blocks: every end lands on
  // every position of a 16-byte chunk and some CR LF pairs straddle blocks.
  std::string bytes;
  const char* ends[] = {"\r\n", "\r", "\n"};
  for (int i = 0; bytes.size() < 200000; ++i) {
    bytes += std::string(static_cast<std::size_t>(i % 71), static_cast<char>('a' + i % 26));
    bytes += ends[i % 3];
  }
  bytes += "last line without an end";
  EXPECT_EQ(ReadAll(bytes), ReferenceLines(bytes));
  EXPECT_EQ(ReadAll(bytes + "\x1a" "after"), ReferenceLines(bytes));
}

// With a piece bound, a longer line comes as pieces of the bound (the last
// holds the rest); a line of just the bound's length stays one line, also
// when its end lies in the next block.
TEST(TextReaderLines, PiecesOfLongLines) {
  const std::size_t B = 5;
  std::string bytes;
  std::vector<std::string> want;
  const char* ends[] = {"\r\n", "\r", "\n"};
  for (std::size_t i = 0; bytes.size() < 150000; ++i) {
    // Lines of every length from 0 to 17, and now and then one across a block.
    const std::size_t len = i % 97 == 0 ? 70000 + i % 7 : i % 18;
    const std::string line(len, static_cast<char>('a' + i % 26));
    bytes += line + ends[i % 3];
    for (std::size_t at = 0; at < len; at += B) want.push_back(line.substr(at, B));
    if (len == 0) want.push_back("");
  }
  bytes += "0123456789abc";  // a last line without an end
  for (const char* piece : {"01234", "56789", "abc"}) want.push_back(piece);
  EXPECT_EQ(ReadAll(bytes, B), want);
  EXPECT_EQ(ReadAll(bytes + "\x1a" "after", B), want);
  EXPECT_EQ(ReadAll(bytes, 0), ReferenceLines(bytes));
  // A line of the bound's length whose end starts the reader's second block.
  const std::string first(65536 - B - 1, 'y');
  std::vector<std::string> firstPieces;
  for (std::size_t at = 0; at < first.size(); at += B) firstPieces.push_back(first.substr(at, B));
  firstPieces.push_back("abcde");
  firstPieces.push_back("z");
  EXPECT_EQ(ReadAll(first + "\nabcde\r\nz", B), firstPieces);
  EXPECT_EQ(ReadAll("abcde\x1a", B), std::vector<std::string>{"abcde"});
  EXPECT_EQ(ReadAll("abcdef\x1a", B), (std::vector<std::string>{"abcde", "f"}));
}

// Between waits the line is read at most once a tick; a wait ends that
// spell, so the answer to a More prompt is read at once, and one read per
// prompt is all a long display makes when the pages go out within a tick.
// A byte that a read has already taken keeps the next wait from sleeping.
TEST(TextFilePaged, OneLineReadPerPromptAndNoSleepOverAReadKey) {
  TempFile f(Lines(200));
  TestKit t;
  int prompts = 0;
  t.clock->onSleep = [&](uint32_t) {
    const std::string& out = t.line->output;
    std::size_t n = 0;
    for (std::size_t at = out.find(kPrompt); at != std::string::npos; at = out.find(kPrompt, at + 1)) ++n;
    if (static_cast<int>(n) > prompts && t.line->arriving.empty()) {
      prompts = static_cast<int>(n);
      t.line->Arrive("\r");
    }
  };
  const long looksBefore = t.line->looks;
  ShowFilePaged(f.path(), 0);
  EXPECT_NE(t.line->output.find("line 200\r\n"), std::string::npos);
  EXPECT_EQ(prompts, 9);
  EXPECT_LE(t.line->looks - looksBefore, prompts + 2);

  t.line->Arrive("x");
  EXPECT_EQ(KeyWaiting(), 0);  // the line was read in this tick already
  ++t.clock->ticks;
  EXPECT_EQ(KeyWaiting(), 1);  // read now, still waiting to be taken
  const long sleeps = t.clock->sleeps;
  IdleWait();
  EXPECT_EQ(t.clock->sleeps, sleeps);
  EXPECT_EQ(WaitKey(), "x");
}

TEST(TextFilePaged, ThePromptsAnsweredAtOnceCostNoRedrawAndALongWaitIsDrawn) {
  // Each More prompt is answered before a tick has passed (the wait wakes
  // at once): the SysOp's screen is drawn once for the tick, not once a
  // page. The last prompt goes unanswered for two ticks: the screen with
  // the prompt on it is drawn during that wait.
  TempFile f(Lines(200));
  TestKit t;
  int answered = 0;
  int showsAtLastPrompt = -1;
  t.clock->onSleep = [&](uint32_t) {
    const std::string& out = t.line->output;
    int n = 0;
    for (std::size_t at = out.find(kPrompt); at != std::string::npos; at = out.find(kPrompt, at + 1)) ++n;
    if (n <= answered) return;
    if (n < 9) {
      --t.clock->ticks;  // woken by the answer: no time has passed
      t.line->Feed("\r");
      answered = n;
    } else if (showsAtLastPrompt < 0) {
      showsAtLastPrompt = t.console->shows;
    } else if (t.clock->ticks > 2) {
      EXPECT_GT(t.console->shows, showsAtLastPrompt) << "the waiting screen is drawn";
      t.line->Feed("\r");
      answered = n;
    }
  };
  ShowFilePaged(f.path(), 0);
  EXPECT_NE(t.line->output.find("line 200\r\n"), std::string::npos);
  EXPECT_EQ(answered, 9);
  EXPECT_LE(showsAtLastPrompt, 2);
}

TEST(SanitizeLogText, ControlBytesBecomeBlanksOtherBytesStay) {
  const std::string in = std::string("a\x1b[2Jb\r\nc\td\x7f") + std::string(1, '\0') + "e\x80\xff\x1f ~";
  EXPECT_EQ(SanitizeLogText(in), std::string("a [2Jb  c d  e\x80\xff  ~"));
  EXPECT_EQ(SanitizeLogText(""), "");
}
