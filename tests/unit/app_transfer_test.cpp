// Downloads: the batch files, the batch runner that carries them out, the
// transfer menu, the hand-over to the protocol driver and the local copy.
#include <gtest/gtest.h>

#include <algorithm>

#include <sys/stat.h>
#include <sys/wait.h>

#include <chrono>

#include "app/batch.h"
#include "doorkit/fileio.h"
#include "tests/unit/app_fixture.h"

using namespace twk;
using namespace twk::testing;

namespace {

const std::string CRLF = "\r\n";
// Blanks, shell punctuation and quotes: every one must stay literal.
const std::string kNastyName = "my list;$(touch PWNED) 'q\" `id`.txt";

// The batch files in a folder.
std::vector<std::string> BatchFiles(const std::string& dir) {
  // A name must be longer than its four-character ending, so a bare ".BAT" is not counted.
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    const std::string n = e.path().filename().string();
    if (n.size() > 4 && n.compare(n.size() - 4, 4, ".BAT") == 0) names.push_back(n);
  }
  return names;
}

// Row comes first and both count from 1: Loc(8, 30) is ESC[8;30H.
std::string Loc(int row, int col) { return "\x1b[" + std::to_string(row) + ";" + std::to_string(col) + "H"; }

// Puts a stand-in `dsz` first on PATH that records its arguments, the batch
// file it was started from and its TWK_LINE, runs `then` (shell text) and
// exits with `status`.
class FakeDsz {
 public:
  // The records go to dsz-out under the root, not into the home directory, so they never turn up
  // in BatchFiles(b.home). Only the PATH of this process is changed, so the object has to live
  // until the transfer is over.
  FakeDsz(const Board& b, int status, const std::string& then = "")
      : dir_(b.root + "/bin"), out_(b.root + "/dsz-out") {
    std::filesystem::create_directories(dir_);
    std::filesystem::create_directories(out_);
    // Each argument is written in its own brackets, so a name with blanks that was split on the
    // way shows as several pairs. The batch file is looked for in the current directory, so the
    // driver has to be started from the folder that holds it. `then` runs after all the records
    // are written, which lets a test make the driver hang and still read them.
    Board::Write(dir_ + "/dsz",
                 "#!/bin/sh\n"
                 "for a in \"$@\"; do printf '[%s]' \"$a\"; done > '" + out_ + "/args'\n"
                 "cat ?XFER-*.BAT > '" + out_ + "/bat'\n"
                 "printf '%s' \"$TWK_LINE\" > '" + out_ + "/line'\n" + then +
                 "exit " + std::to_string(status) + "\n");
    ::chmod((dir_ + "/dsz").c_str(), 0755);
    const char* old = std::getenv("PATH");
    oldPath_ = old ? old : "";
    ::setenv("PATH", (dir_ + ":" + oldPath_).c_str(), 1);
  }
  ~FakeDsz() { ::setenv("PATH", oldPath_.c_str(), 1); }
  std::string Args() const { return Board::Read(out_ + "/args"); }
  std::string Bat() const { return Board::Read(out_ + "/bat"); }
  std::string Line() const { return Board::Read(out_ + "/line"); }
  // The argument file is made by the script's first command, so this tells that the driver has
  // started, not that it has finished.
  bool Ran() const { return Board::Exists(out_ + "/args"); }

 private:
  std::string dir_, out_, oldPath_;
};

}  // namespace

TEST(AppBatch, TransferAndCopyFileTexts) {
  struct Case {
    char protocol;
    std::string name, text;
  };
  const Case cases[] = {
      {'X', "XXFER.BAT", "dsz port 2 D sx C:\\BBS\\LIST.TXT\r\nif errorlevel 1 exit\r\n"},
      {'Y', "YXFER.BAT", "dsz port 2 D sb C:\\BBS\\LIST.TXT\r\nif errorlevel 1 exit\r\n"},
      {'Z', "ZXFER.BAT", "dsz port 2 D sz C:\\BBS\\LIST.TXT\r\nif errorlevel 1 exit\r\n"},
  };
  // The protocol letter picks both the file name and the send word: X gives sx, Y gives sb and Z
  // gives sz. The port and path go into the text unchanged.
  for (const Case& c : cases) {
    EXPECT_EQ(TransferBatchName(c.protocol), c.name);
    EXPECT_EQ(TransferBatchText("2", c.protocol, "C:\\BBS\\LIST.TXT"), c.text);
  }
  EXPECT_EQ(CopyBatchText("LIST.TXT", "A:\\OUT.TXT"), "@ECHO OFF\r\nCOPY LIST.TXT A:\\OUT.TXT\r\n");
  // An empty path still ends with the blank after the file name.
  EXPECT_EQ(CopyBatchText("LIST.TXT", ""), "@ECHO OFF\r\nCOPY LIST.TXT \r\n");
}

TEST(AppBatch, ParsesOnlyTheLinesTheDoorWrites) {
  using K = BatchLine;
  // `known` is the file name the caller of the parser already has, or empty. `args` holds the
  // expected words exactly, with any blanks that belong to them.
  struct Case {
    std::string line, known;
    BatchLine::Kind kind;
    std::vector<std::string> args;
  };
  // Without a known file, one blank after the send word is the separator and the rest is the name,
  // so "sx  lead blank" yields " lead blank". With a known file the line is split from its end, so
  // an earlier "D sx" stays part of the port text. If the known name does not end the line, the
  // whole line is Unknown.
  const Case cases[] = {
      {"@ECHO OFF", "", K::EchoOff, {}},
      {"", "", K::Empty, {}},
      {"if errorlevel 1 exit", "", K::IfErrorLevelExit, {}},
      {"dsz port 2 D sz " + kNastyName, "", K::External, {"dsz", "port", "2", "D", "sz", kNastyName}},
      {"dsz port 1 D sx  lead blank", "", K::External, {"dsz", "port", "1", "D", "sx", " lead blank"}},
      {"dsz port 1 D sb -rf", "", K::External, {"dsz", "port", "1", "D", "sb", "-rf"}},
      // With the file known, the port text is whatever stands before it.
      {"dsz port 1  D sz LIST.TXT", "LIST.TXT", K::External, {"dsz", "port", "1 ", "D", "sz", "LIST.TXT"}},
      {"dsz port 1 D sx /etc/passwd D sz /bbs/R.TXT", "/bbs/R.TXT", K::External,
       {"dsz", "port", "1 D sx /etc/passwd", "D", "sz", "/bbs/R.TXT"}},
      {"dsz port 1  D sz LIST.TXT", "OTHER.TXT", K::Unknown, {}},
      // The known source is split off whole, blanks and all.
      {"COPY " + kNastyName + " out dir/x;$(y).txt", kNastyName, K::Copy, {kNastyName, "out dir/x;$(y).txt"}},
      {"COPY LIST.TXT ", "LIST.TXT", K::Copy, {"LIST.TXT", ""}},
      {"COPY a b c", "", K::Copy, {"a", "b c"}},
      {"dsz port 1 D rz file", "", K::Unknown, {}},
      {"dsz port 1 sz file", "", K::Unknown, {}},
      {"del *.*", "", K::Unknown, {}},
      {"sh -c 'rm -rf /'", "", K::Unknown, {}},
      {"if errorlevel 1 goto end", "", K::Unknown, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    BatchLine got = ParseBatchLine(c.line, c.known);
    EXPECT_EQ(got.kind, c.kind);
    EXPECT_EQ(got.args, c.args);
  }
  // The number is taken from the line itself, and the runner compares the driver's status with it.
  EXPECT_EQ(ParseBatchLine("if errorlevel 1 exit", "").level, 1);
}

TEST(AppBatch, EachCallMakesBatchFilesOfItsOwn) {
  // Another node's file, or a link planted where this call's first name
  // would be, is never written through: the next free name is taken.
  Board b;
  ASSERT_EQ(::chdir(b.root.c_str()), 0);
  const std::string pid = std::to_string(::getpid());
  Board::Write("victim", "keep");
  ASSERT_EQ(::symlink("victim", ("ZXFER-" + pid + ".BAT").c_str()), 0);
  const std::string text = TransferBatchText("1", 'Z', kNastyName);
  const std::string first = CreateCallBatchFile("ZXFER.BAT", text);
  EXPECT_EQ(first, "ZXFER-" + pid + "-2.BAT");
  EXPECT_EQ(Board::Read(first), text);
  EXPECT_EQ(Board::Read("victim"), "keep");
  const std::string copy = CreateCallBatchFile("COPYFILE.BAT", "@ECHO OFF\r\n");
  EXPECT_EQ(copy, "COPYFILE-" + pid + ".BAT");
  {
    // The call holds each of its batch files' locks while it has the file.
    const int look = file::OpenRead(copy);
    ASSERT_GE(look, 0);
    EXPECT_EQ(file::TryLock(look), file::LockResult::Busy);
    file::Close(look);
  }
  struct stat st {};
  ASSERT_EQ(::stat(copy.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0666u & ~static_cast<unsigned>([] {
              mode_t m = ::umask(0);
              ::umask(m);
              return m;
            }()));
  // Removed when done with; whatever is left goes at the call's end.
  EXPECT_TRUE(RemoveCallFile(first));
  EXPECT_FALSE(Board::Exists(first));
  EXPECT_TRUE(Board::Exists(copy));
  ::chdir("/");
  KitShutdown();
  EXPECT_FALSE(Board::Exists(b.root + "/" + copy));
  EXPECT_TRUE(Board::Exists(b.root + "/victim"));
}

// A call ended by SIGKILL (WWIV's way of ending a socket door when its
// caller hangs up) leaves its batch files: the names tell whose they were.
TEST(AppBatch, BatchFilesOfEndedCallsAreKnownByTheirNames) {
  const struct {
    const char* name;
    long pid;
  } cases[] = {
      {"ZXFER-4711.BAT", 4711},   {"XXFER-1.BAT", 1},          {"YXFER-123456789.BAT", 123456789},
      {"COPYFILE-77-2.BAT", 77},  {"ZXFER-4711-100.BAT", 4711},
      {"ZXFER.BAT", 0},           {"ZXFER-.BAT", 0},           {"ZXFER-0.BAT", 0},
      {"ZXFER-0471.BAT", 0},      {"ZXFER-1234567890.BAT", 0}, {"ZXFER-47x.BAT", 0},
      {"ZXFER-47-.BAT", 0},       {"ZXFER-47-0.BAT", 0},       {"ZXFER-47-2-3.BAT", 0},
      {"zxfer-4711.bat", 0},      {"ZXFER-4711.BAT.OLD", 0},   {"AXFER-4711.BAT", 0},
      {"MYZXFER-4711.BAT", 0},    {"RESULT.TXT", 0},           {"COPYFILE-4711.TXT", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(BatchFileProcess(c.name), c.pid) << c.name;
  const std::vector<std::string> names = {"ZXFER-10.BAT", "COPYFILE-11-2.BAT", "ZXFER-12.BAT", "TWK.LOG",
                                          "XXFER-11.BAT", "ZXFER-012.BAT"};
  auto running = [](long pid) { return pid == 12; };
  EXPECT_EQ(LeftBatchFiles(names, running),
            (std::vector<std::string>{"ZXFER-10.BAT", "COPYFILE-11-2.BAT", "XXFER-11.BAT"}));
}

TEST(AppBatch, ACallRemovesTheBatchFilesOfEndedCallsOnly) {
  Board b;
  ASSERT_EQ(::chdir(b.home.c_str()), 0);
  // A process that has ended and been waited for.
  const pid_t gone = ::fork();
  ASSERT_GE(gone, 0);
  if (gone == 0) ::_exit(0);
  ASSERT_EQ(::waitpid(gone, nullptr, 0), gone);
  const std::string dead = std::to_string(gone), self = std::to_string(::getpid()),
                    parent = std::to_string(::getppid());
  for (const std::string& name : {"ZXFER-" + dead + ".BAT", "COPYFILE-" + dead + "-2.BAT", "ZXFER-" + self + ".BAT",
                                  "YXFER-" + parent + ".BAT", "ZXFER-" + dead + ".TXT", "NOTES-" + dead + ".BAT"})
    Board::Write(name, "x");
  ASSERT_EQ(::mkdir(("XXFER-" + dead + ".BAT").c_str(), 0700), 0);  // no file: left alone
  // One whose lock is held: a call that runs elsewhere (on another machine
  // sharing the folder) has it.
  const std::string locked = "YXFER-" + dead + "-2.BAT";
  Board::Write(locked, "x");
  const int holder = file::OpenRead(locked);
  ASSERT_GE(holder, 0);
  ASSERT_EQ(file::TryLock(holder), file::LockResult::Locked);
  RemoveLeftBatchFiles();
  EXPECT_TRUE(Board::Exists(locked));
  file::Close(holder);
  EXPECT_FALSE(Board::Exists("ZXFER-" + dead + ".BAT"));
  EXPECT_FALSE(Board::Exists("COPYFILE-" + dead + "-2.BAT"));
  for (const std::string& kept : {"ZXFER-" + self + ".BAT", "YXFER-" + parent + ".BAT", "ZXFER-" + dead + ".TXT",
                                  "NOTES-" + dead + ".BAT", "XXFER-" + dead + ".BAT"})
    EXPECT_TRUE(Board::Exists(kept)) << kept;
  // Let go, it is removed by the next call.
  RemoveLeftBatchFiles();
  EXPECT_FALSE(Board::Exists(locked));
  ::chdir("/");
}

TEST(AppBatch, RunnerStopsOnErrorLevelAndNeverRunsUnknownLines) {
  Board b;
  ASSERT_EQ(::chdir(b.root.c_str()), 0);
  Board::Write("T.BAT", "@ECHO OFF\r\nrm -rf nothing\r\ndsz port 1 D sz one\r\nif errorlevel 1 exit\r\n"
                        "dsz port 1 D sz two\r\nif errorlevel 1 exit\r\n");
  // With 0 both drivers run, and the second one's 5 ends the batch with status 5. With 1 or 2 the
  // first check already stops it, since "errorlevel 1" means 1 or more, and that status is
  // returned.
  for (int firstStatus : {0, 1, 2}) {
    SCOPED_TRACE(firstStatus);
    std::vector<std::vector<std::string>> runs;
    std::vector<std::string> reports;
    BatchHooks hooks;
    hooks.runExternal = [&](const std::vector<std::string>& argv) {
      runs.push_back(argv);
      // The run is recorded before the size is looked at, so size 1 means the first driver.
      return runs.size() == 1 ? firstStatus : 5;
    };
    hooks.report = [&](const std::string& s) { reports.push_back(s); };
    int status = RunBatchFile("T.BAT", hooks);
    // The rm line is reported once and skipped. It does not stop the batch, as the driver lines
    // after it still run.
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_NE(reports[0].find("rm -rf nothing"), std::string::npos);
    ASSERT_EQ(runs.size(), firstStatus == 0 ? 2u : 1u);
    EXPECT_EQ(runs[0].back(), "one");
    EXPECT_EQ(status, firstStatus == 0 ? 5 : firstStatus);
  }
}

TEST(AppBatch, CopyRunsInProcessWithLiteralPaths) {
  Board b;
  ASSERT_EQ(::chdir(b.root.c_str()), 0);
  std::string bytes;
  // The step of 7 goes through all 256 byte values before it repeats, so NUL, CR, LF and 0x1A are
  // in the data and a copy that treats it as text would differ.
  for (int i = 0; i < 200000; ++i) bytes.push_back(static_cast<char>(i * 7));
  Board::Write(kNastyName, bytes);
  std::filesystem::create_directories("target dir");
  const std::string dest = "target dir/copy;$(touch PWNED) 'x'.txt";
  Board::Write("C.BAT", CopyBatchText(kNastyName, dest));
  std::vector<std::string> reports;
  BatchHooks hooks;
  // The source has blanks in it. Without this hint the COPY line would be split at the first one,
  // giving "my" as the source.
  hooks.knownSource = kNastyName;
  hooks.runExternal = [](const std::vector<std::string>&) {
    ADD_FAILURE() << "nothing to run";
    return 0;
  };
  hooks.report = [&](const std::string& s) { reports.push_back(s); };
  RunBatchFile("C.BAT", hooks);
  EXPECT_TRUE(reports.empty());
  // Compared inside EXPECT_TRUE, so that a mismatch does not print 200000 bytes.
  EXPECT_TRUE(Board::Read(dest) == bytes);
  EXPECT_FALSE(Board::Exists("PWNED"));

  // A folder receives the file under its own name.
  Board::Write("D.BAT", CopyBatchText(kNastyName, "target dir"));
  RunBatchFile("D.BAT", hooks);
  EXPECT_TRUE(Board::Read("target dir/" + kNastyName) == bytes);

  // An empty path means here, where the file already is: refused, not truncated.
  Board::Write("E.BAT", CopyBatchText(kNastyName, ""));
  RunBatchFile("E.BAT", hooks);
  // `reports` has been collecting since the first copy, so a size of 1 also shows that the copy
  // into the folder reported nothing.
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_NE(reports[0].find("onto itself"), std::string::npos);
  EXPECT_TRUE(Board::Read(kNastyName) == bytes);
}

TEST(AppTransfer, MenuRowsAndKeys) {
  Board b;
  b.Configure();
  Board::Write(b.home + "/RESULT.TXT", "entry\r\n");
  TestKit t("1");
  // "?" is not a menu key and makes the menu appear again, "q" leaves it. That is why the title is
  // expected twice.
  t.line->Feed("?q");
  TransferMenu();
  std::string out = t.Sent();
  EXPECT_EQ(Count(out, " -=[ File Transfer Menu ]=- "), 2);
  const std::string rowX = "\x1b[0m\x1b[31m" + Loc(8, 30) + "[" + "\x1b[37m" + Loc(8, 31) + "X" + "\x1b[31m" +
                           Loc(8, 32) + "]" + "\x1b[1m\x1b[37m" + Loc(8, 33) + "-Modem Transfer";
  EXPECT_NE(out.find(rowX), std::string::npos);
  // Row() gives the text of a line counted from 0, while Loc and Attr count columns from 1. Column
  // 30, where the bracket stands, is therefore index 29 here.
  EXPECT_EQ(t.Row(5).substr(22, 33), "\xc9" + Repeat("\xcd", 31) + "\xbb");
  EXPECT_EQ(t.Row(6).substr(24, 28), " -=[ File Transfer Menu ]=- ");
  EXPECT_EQ(t.Row(9).substr(29, 18), "[Y]-Modem Transfer");
  EXPECT_EQ(t.Row(10).substr(29, 18), "[Z]-Modem Transfer");
  EXPECT_EQ(t.Row(11).substr(29, 19), "[Q]uit To Main Menu");
  // Column 31 is the letter between the brackets, in light grey on black.
  EXPECT_EQ(t.Attr(11, 31), 0x07);
}

TEST(AppTransfer, DownloadHandsTheLineToDszWithTheFileAsOneArgument) {
  struct Case {
    char key;
    std::string word, message;
  };
  const Case cases[] = {
      {'x', "sx", "[Please Initiate X-Modem Download]"},
      {'y', "sb", "[Please Initiate Y-Modem Download]"},
      {'z', "sz", "[Please Wait Activating Protocol]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.word);
    Board b;
    b.Configure("2");
    app.config.resultFilePath = kNastyName;
    Board::Write(b.home + "/" + kNastyName, "entry\r\n");
    // Status 1 stands for a transfer that failed, so the last check can show that the list
    // outlives it.
    FakeDsz dsz(b, 1);
    TestKit t("1", "2");
    t.line->Feed(std::string(1, c.key));
    TransferMenu();
    std::string out = t.Sent();
    const std::string baud = "Baud Rate = 2400 Baud    Com Port = 2";
    // Both lines are centred on 80 columns by moving the cursor right. The baud line has 37
    // characters, so (80 - 37) / 2 - 1 = 20 columns. The X-Modem message has 34, which gives 22.
    EXPECT_NE(out.find("\x1b[" + std::to_string((80 - baud.size()) / 2 - 1) + "C" + baud + CRLF + CRLF + "\x1b[" +
                       std::to_string((80 - c.message.size()) / 2 - 1) + "C" + c.message + CRLF),
              std::string::npos);
    ASSERT_TRUE(dsz.Ran());
    // One pair of brackets around the whole name proves that no shell took it apart, blanks,
    // quotes and all.
    EXPECT_EQ(dsz.Args(), "[port][2][D][" + c.word + "][" + kNastyName + "]");
    // The driver read this while it ran, so the batch file did exist then, although none is left
    // in the folder afterwards.
    EXPECT_EQ(dsz.Bat(), "dsz port 2 D " + c.word + " " + kNastyName + "\r\nif errorlevel 1 exit\r\n");
    EXPECT_EQ(dsz.Line(), "stdio");
    // One release and one reclaim: the line is given to the driver and taken back exactly once.
    EXPECT_EQ(t.line->releases, 1);
    EXPECT_EQ(t.line->reclaims, 1);
    EXPECT_EQ(BatchFiles(b.home), std::vector<std::string>{});
    EXPECT_FALSE(Board::Exists(b.home + "/PWNED"));
    EXPECT_TRUE(Board::Exists(b.home + "/" + kNastyName));  // a failed transfer leaves the list
  }
}

TEST(AppTransfer, TheCallIsWatchedWhileTheDriverRuns) {
  // A driver that would run for a minute; each end of the call stops it,
  // takes the line back and then ends the call as at the menu.
  struct Case {
    const char* what;
    std::string minutes;
    uint8_t altScan;   // a SysOp key pressed during the transfer, or 0
    bool dropCarrier;  // the caller goes
    std::string told;  // what the caller is sent after the transfer
  };
  const Case cases[] = {
      {"Alt-H", "30", 35, false, ""},
      {"Alt-X", "30", 45, false, ""},
      {"time limit (Alt-minus on a one-minute call)", "1", 130, false, "**** Time Limit Exceeded."},
      {"lost carrier", "30", 0, true, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Board b;
    b.Configure();
    Board::Write(b.home + "/RESULT.TXT", "entry\r\n");
    // exec puts sleep in the place of the shell, so stopping the driver's process stops the sleep
    // itself and leaves no child behind.
    FakeDsz dsz(b, 0, "exec sleep 60\n");
    TestKit t("1", "1", c.minutes);
    t.line->Feed("z");
    // The key comes, or the carrier goes, once the driver runs.
    bool done = false;
    // Called before the console is read. It waits for Ran(), since a key given earlier would reach
    // the menu instead of the transfer, and `done` keeps it to a single event.
    t.console->beforeRead = [&] {
      if (done || !dsz.Ran()) return;
      done = true;
      // Alt-minus twice: the minute left goes, and one more.
      for (int i = 0; i < (c.altScan == 130 ? 2 : 1) && c.altScan; ++i) t.console->Alt(c.altScan);
      if (c.dropCarrier) t.line->carrierLost = true;
    };
    auto start = std::chrono::steady_clock::now();
    bool ended = EndsCall([] { TransferMenu(); });
    EXPECT_TRUE(ended);
    // Far less than the 60 seconds the driver would sleep, so it was stopped and not waited for.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
    EXPECT_TRUE(dsz.Ran());
    EXPECT_EQ(kit.external.pid, -1) << "the driver is stopped";
    EXPECT_EQ(t.line->releases, 1);
    EXPECT_EQ(t.line->reclaims, 1);
    // Searching for an empty text would succeed anyway, so cases without a message check nothing
    // here.
    if (!c.told.empty()) {
      EXPECT_NE(t.Sent().find(c.told), std::string::npos);
    }
  }
}

TEST(AppTransfer, TheDriversStatusDecidesWhatFollows) {
  // A caller who has gone ends the call; a transfer that could not start is
  // told; a failed one is not: both of those go back to the menu.
  const std::string notStarted = " The Transfer Could Not Be Started. Please Tell The SysOp. ";
  // The driver's exit status tells the three outcomes apart. Only kLineGone ends the call and only
  // kNotStarted brings the message. Any new status with a meaning of its own belongs in this
  // table.
  const struct {
    int status;
    bool ends, told;
  } cases[] = {{kLineGone, true, false}, {kNotStarted, false, true}, {1, false, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    Board b;
    b.Configure();
    Board::Write(b.home + "/RESULT.TXT", "entry\r\n");
    FakeDsz dsz(b, c.status);
    {
      // The kit is gone before the folder is looked at below, so a batch file that is only removed
      // together with the call counts as removed.
      TestKit t("1", "1");
      // "z" starts the transfer and "q" is there to leave the menu in the cases that come back to
      // it.
      t.line->Feed("zq");
      EXPECT_EQ(EndsCall([] { TransferMenu(); }), c.ends);
      EXPECT_EQ(t.line->carrierLost, c.ends) << "the line is given up";
      // The message must be there when `told` is set and must be missing when it is not.
      EXPECT_EQ(t.Sent().find(notStarted) != std::string::npos, c.told);
    }
    EXPECT_EQ(BatchFiles(b.home), std::vector<std::string>{}) << "gone by the call's end";
  }
}

TEST(AppTransfer, LocalCopyAsksForAPathAndCopies) {
  Board b;
  b.Configure("0");
  Board::Write(b.home + "/RESULT.TXT", "entry one\r\nentry two\r\n");
  // Present only to show that a local call on port 0 never starts the driver.
  FakeDsz dsz(b, 0);
  TestKit t("1", "0");
  // A key that is no answer asks again; the path is typed with corrections.
  Script(t, {{"Would You Like To Transfer File Locally? [Y/N]", "?"},
             {"Would You Like To Transfer File Locally? [Y/N]", "y"},
             {"Please Enter Your Transfer Path -=>>", "out zz\x08\x08x;$(y).txt\r"}});
  EXPECT_EQ(SendResultFile('Z'), TransferEnd::MainMenu);
  EXPECT_FALSE(dsz.Ran());
  // The two backspaces take away "zz", so "out " and "x;$(y).txt" make the name. The relative path
  // ends up in the home directory.
  EXPECT_EQ(Board::Read(b.home + "/out x;$(y).txt"), "entry one\r\nentry two\r\n");
  EXPECT_EQ(BatchFiles(b.home), std::vector<std::string>{});
  EXPECT_EQ(t.Row(5).substr(14, 48), " Would You Like To Transfer File Locally? [Y/N] ");
  // The prompt takes 37 characters with its last blank and the corrected path 14.
  EXPECT_EQ(t.Row(7).substr(9, 37 + 14), "Please Enter Your Transfer Path -=>> out x;$(y).txt");
  EXPECT_EQ(t.Row(7).substr(9 + 37 + 14, 2), "  ");  // the corrected letters are blanked
  EXPECT_EQ(t.Row(10).substr(21, 31), "Please Wait Transfering File..\\");
  EXPECT_EQ(t.Attr(10, 22), 0x0F);
}

TEST(AppTransfer, LocalCopyAnsweredNoGoesBackToTheTransferMenu) {
  Board b;
  b.Configure("0");
  Board::Write(b.home + "/RESULT.TXT", "entry\r\n");
  TestKit t("1", "0");
  Script(t, {{"[Y/N]", "n"}});
  // "n" returns TransferMenu, whereas a copy, done or refused, returns MainMenu.
  EXPECT_EQ(SendResultFile('X'), TransferEnd::TransferMenu);
  EXPECT_EQ(BatchFiles(b.home), std::vector<std::string>{});
}

TEST(AppTransfer, LocalCopyToAnEmptyPathLeavesTheListIntact) {
  Board b;
  b.Configure("0");
  Board::Write(b.home + "/RESULT.TXT", "entry\r\n");
  TestKit t("1", "0");
  // Each answer is sent when its prompt appears. The refused copy waits for Enter, so without the
  // third step the test would not get past the message.
  Script(t, {{"[Y/N]", "Y"}, {"-=>>", "\r"}, {"Press [Enter] To Continue.", "\r"}});
  EXPECT_EQ(SendResultFile('Y'), TransferEnd::MainMenu);
  // Source and target are the same file here. Opening the target for writing first would have
  // emptied the list.
  EXPECT_EQ(b.Result(), "entry\r\n");
  EXPECT_NE(ScreenText().find("onto itself"), std::string::npos);
}

TEST(AppTransfer, LocalCopyToAFolderThatIsNotThereSaysSoAndWaits) {
  Board b;
  b.Configure("0");
  Board::Write(b.home + "/RESULT.TXT", "entry\r\n");
  TestKit t("1", "0");
  const std::string target = b.home + "/nowhere/copy.txt";
  // An "x" comes ahead of the Enter, so the wait has to cope with another key first.
  Script(t, {{"[Y/N]", "Y"}, {"-=>>", target + "\r"}, {"Press [Enter] To Continue.", "x\r"}});
  EXPECT_EQ(SendResultFile('Y'), TransferEnd::MainMenu);
  std::string rows = ScreenText();  // the reason runs on over the line's end
  // The home path can be long enough to push the message over the edge of the screen. With the
  // line breaks taken out, the wrapped text can be found in one piece.
  rows.erase(std::remove(rows.begin(), rows.end(), '\n'), rows.end());
  EXPECT_NE(rows.find("the folder " + b.home + "/nowhere does not exist"), std::string::npos) << ScreenText();
  EXPECT_NE(ScreenText().find("Press [Enter] To Continue."), std::string::npos);
  EXPECT_EQ(BatchFiles(b.home), std::vector<std::string>{});
}
