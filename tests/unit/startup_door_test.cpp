// The start-up before the kit runs: loading the caller from the command tail,
// the error exit, the line of a DOOR32.SYS call, and reports of bad files.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "startup/caller.h"
#include "tests/support/scratch_dir.h"

namespace twk {
namespace {

using testing::ScratchDir;

std::vector<std::string> DoorSysLines(const std::string& name, const std::string& line20) {
  std::vector<std::string> lines(20, "X");
  lines[0] = "COM2:";
  lines[1] = "9600";
  lines[9] = name;
  lines[18] = "33";
  lines[19] = line20;
  return lines;
}

// Runs DoorMain with the given arguments in a start folder of its own;
// returns the exit code, what it wrote on standard output and standard
// error, and the door's log of the SysOp's reports.
struct DoorRun {
  int code;
  std::string out, err, log;
};

std::string FileText(const std::string& path) {
  std::string text;
  if (std::FILE* f = std::fopen(path.c_str(), "rb")) {
    char buf[4096];
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) text.append(buf, n);
    std::fclose(f);
  }
  return text;
}

// One line of the door's log: "YYYY-MM-DD hh:mm:ss node N twk[PID]: TEXT\n".
bool IsSysopLogLine(const std::string& line, const std::string& node, const std::string& text) {
  const std::string stamp = "0000-00-00 00:00:00";
  if (line.size() < stamp.size()) return false;
  for (std::size_t i = 0; i < stamp.size(); ++i)
    if (stamp[i] == '0' ? !std::isdigit(static_cast<unsigned char>(line[i])) : line[i] != stamp[i]) return false;
  const std::string who = " node " + node + " twk[" + std::to_string(::getpid()) + "]: ";
  return line.compare(stamp.size(), who.size(), who) == 0 && line.substr(stamp.size() + who.size()) == text + "\n";
}

DoorRun RunDoor(std::vector<std::string> args) {
  ScratchDir start;
  char was[4096];
  EXPECT_NE(::getcwd(was, sizeof was), nullptr);
  EXPECT_EQ(::chdir(start.path().c_str()), 0);
  args.insert(args.begin(), "twk");
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  int code = DoorMain(static_cast<int>(args.size()), argv.data());
  DoorRun r{code, ::testing::internal::GetCapturedStdout(), ::testing::internal::GetCapturedStderr(),
            FileText(start.path() + "/TWKSYSOP.LOG")};
  EXPECT_EQ(::chdir(was), 0);
  return r;
}

TEST(StartupLoadCaller, LowerCaseFileIsOpenedByTheGivenPath) {
  ScratchDir d;
  std::string path = d.WriteLines("door.sys", DoorSysLines("JOHN O'BRIEN-SMITH", "GR"));
  CallerInfo c;
  ASSERT_TRUE(LoadCaller(path, c));
  EXPECT_EQ(c.dropFileKind, DoorSys);
  EXPECT_EQ(c.openPath, path);
  EXPECT_EQ(c.dropFilePath, UpperAscii(path));
  EXPECT_NE(c.dropFilePath.find("/DOOR.SYS"), std::string::npos);
  EXPECT_EQ(c.userName, "John O'Brien-Smith");
  EXPECT_EQ(c.baudText, "9600 Baud");
  EXPECT_EQ(c.comPort, "2");
  EXPECT_EQ(c.graphicsMode, "1");
  EXPECT_EQ(c.minutesLeft, "33");
}

TEST(StartupLoadCaller, MissingOrUnknownFileTakesTheErrorExit) {
  ScratchDir d;
  std::string user = d.WriteLines("user.txt", {"ANN"});
  d.WriteLines("dorinfo1.def", {"A"});
  d.WriteLines("dorinfo2.def", {"B"});
  struct Case {
    std::string path;
  } cases[] = {{d.path() + "/door.sys"},       // not there
               {user},                         // there, but no kind matches
               {d.path() + "/dorinfo?.def"},   // a pattern matching two files
               {d.path()}};                    // a directory
  for (const auto& c : cases) {
    CallerInfo info;
    EXPECT_FALSE(LoadCaller(c.path, info)) << c.path;
    EXPECT_EQ(info.dropFilePath, UpperAscii(c.path));
    EXPECT_EQ(StartErrorText(info), "\r\nERROR: " + c.path + " not found or BBS type not recognized.\r\n");
  }
}

// Like C:\TRANSFER\CALLINFO.DAT: CALLINF, then SF and .DAT; the later test wins.
TEST(StartupLoadCaller, TransferCallInfoDatIsReadAsSfDoors) {
  ScratchDir d;
  std::string path = d.WriteLines("transfer_callinfo.dat", {"1", "ANN LEE", "2", "3", "2400", "1", "60",
                                                   "8", "9", "TRUE", "11"});
  CallerInfo c;
  ASSERT_TRUE(LoadCaller(path, c));
  EXPECT_EQ(c.dropFileKind, SfDoors);
  EXPECT_EQ(c.userName, "Ann Lee");
  EXPECT_EQ(c.baudText, "2400 Baud");
}

TEST(StartupDoorMain, ErrorExitWritesOnlyStandardErrorAndReturnsZero) {
  ScratchDir d;
  std::string user = d.WriteLines("USER.TXT", {"ANN"});
  for (const std::string& path : {d.path() + "/nothere/door.sys", user}) {
    DoorRun r = RunDoor({path});
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "\r\nERROR: " + path + " not found or BBS type not recognized.\r\n");
  }
}

TEST(StartupDoorMain, ShortDropFileExitsNonZeroNamingTheFile) {
  ScratchDir d;
  std::vector<std::string> lines = DoorSysLines("ANN", "GR");
  lines.pop_back();
  std::string path = d.WriteLines("door.sys", lines);
  DoorRun r = RunDoor({path});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err.rfind("twk: ", 0), 0u) << r.err;
  EXPECT_NE(r.err.find(path), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("line 20 is missing"), std::string::npos) << r.err;
}

// A host that starts the door with the caller on standard input and output
// may show the door's standard error to the caller: then nothing goes there,
// from the first report on, and the door's own log has every report.
TEST(StartupDoorMain, ReportsStayOffStandardErrorWhenTheCallerIsOnStdio) {
  const char* was = std::getenv("TWK_LINE");
  const std::string saved = was ? was : "";
  const struct {
    const char* line;  // TWK_LINE; null: unset
    bool onStderr;
  } cases[] = {
      {nullptr, true},         {"stdio", false},  {"fd:0", false},        {"telnet:fd:1", false},
      {"no-such-value", false}, {"fd:7", true},   {"telnet:fd:9", true},  {"/dev/ttyS0", true},
      {"tcp:127.0.0.1:1", true},
  };
  ScratchDir d;
  const std::string missing = d.path() + "/nothere/door.sys";
  const std::string told = "\r\nERROR: " + missing + " not found or BBS type not recognized.\r\n";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line ? c.line : "(unset)");
    if (c.line) ::setenv("TWK_LINE", c.line, 1); else ::unsetenv("TWK_LINE");
    DoorRun r = RunDoor({missing});
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.err, c.onStderr ? told : "");
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(IsSysopLogLine(r.log, "?", "ERROR: " + missing + " not found or BBS type not recognized."))
        << r.log;
  }
  if (was) ::setenv("TWK_LINE", saved.c_str(), 1); else ::unsetenv("TWK_LINE");
}

// Keeps TWK_LINE as it was around a test.
class StartupDoor32Line : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* v = std::getenv("TWK_LINE");
    had_ = v != nullptr;
    if (had_) saved_ = v;
    ::unsetenv("TWK_LINE");
    ASSERT_EQ(::pipe(fds_), 0);
  }
  void TearDown() override {
    AllowReportsOnStderr(true);  // a handle of -1 keeps reports off it
    ::close(fds_[0]);
    ::close(fds_[1]);
    if (had_)
      ::setenv("TWK_LINE", saved_.c_str(), 1);
    else
      ::unsetenv("TWK_LINE");
  }
  static std::string Line() {
    const char* v = std::getenv("TWK_LINE");
    return v ? v : "<unset>";
  }
  static CallerInfo Door32(int type, long handle) {
    CallerInfo c;
    c.openPath = "/bbs/door32.sys";
    c.dropFileKind = Door32Sys;
    c.commType = type;
    c.commHandle = handle;
    return c;
  }

  int fds_[2] = {-1, -1};

 private:
  bool had_ = false;
  std::string saved_;
};

TEST_F(StartupDoor32Line, TelnetAndSerialHandlesNameTheLine) {
  PrepareCallerLine(Door32(2, fds_[0]));
  EXPECT_EQ(Line(), "telnet:fd:" + std::to_string(fds_[0]));
  ::unsetenv("TWK_LINE");
  PrepareCallerLine(Door32(1, fds_[1]));
  EXPECT_EQ(Line(), "fd:" + std::to_string(fds_[1]));
}

TEST_F(StartupDoor32Line, SynchronetsTelnetHandleIsAPlainSocket) {
  for (const char* host : {"Synchronet BBS for Linux Version 3.22a", "SYNCHRONET 3.19"}) {
    ::unsetenv("TWK_LINE");
    CallerInfo c = Door32(2, fds_[0]);
    c.bbsId = host;
    PrepareCallerLine(c);
    EXPECT_EQ(Line(), "fd:" + std::to_string(fds_[0])) << host;
  }
  ::setenv("TWK_LINE", "telnet:fd:0", 1);
  CallerInfo c = Door32(2, fds_[0]);
  c.bbsId = "Synchronet BBS for Linux Version 3.22a";
  PrepareCallerLine(c);
  EXPECT_EQ(Line(), "telnet:fd:0");
}

TEST_F(StartupDoor32Line, WwivsSocketUnderCommTypeZeroIsATelnetLine) {
  // As ReadDropFile leaves a WWIV DOOR32.SYS with comm type 0 and a socket.
  CallerInfo c = Door32(2, fds_[0]);
  c.bbsId = "WWIV 5.9.0.4018";
  c.hostWwiv = true;
  c.minutesLeft = "59";
  const std::string fd = std::to_string(fds_[0]);
  PrepareCallerLine(c);
  EXPECT_EQ(Line(), "telnet:fd:" + fd);
  EXPECT_EQ(WwivDoor32Note(c, ""),
            "DOOR32.SYS line 4 names WWIV, which writes the time left in seconds: line 9 taken as 59 minutes; and "
            "comm type 0 with a socket on line 2: descriptor " + fd +
                " taken as the caller's telnet socket (TWK_LINE=telnet:fd:" + fd + ")");
  // The host's own TWK_LINE still wins, and the note says so.
  ::setenv("TWK_LINE", "unix:/bbs/e/1/temp/wwivexec.sock", 1);
  PrepareCallerLine(c);
  EXPECT_EQ(Line(), "unix:/bbs/e/1/temp/wwivexec.sock");
  EXPECT_NE(WwivDoor32Note(c, "unix:/bbs/e/1/temp/wwivexec.sock")
                .find(", but TWK_LINE=\"unix:/bbs/e/1/temp/wwivexec.sock\" is used instead"),
            std::string::npos);
  // The SysOp's local log-on: only the seconds; another host: nothing.
  CallerInfo local = Door32(0, 0);
  local.hostWwiv = true;
  local.minutesLeft = "60";
  EXPECT_EQ(WwivDoor32Note(local, ""),
            "DOOR32.SYS line 4 names WWIV, which writes the time left in seconds: line 9 taken as 60 minutes");
  EXPECT_EQ(WwivDoor32Note(Door32(2, 7), ""), "");
}

TEST_F(StartupDoor32Line, LocalCallAndOtherKindsLeaveTheLineAlone) {
  PrepareCallerLine(Door32(0, 7));
  EXPECT_EQ(Line(), "<unset>");
  CallerInfo other = Door32(2, 7);
  other.dropFileKind = DoorSys;
  PrepareCallerLine(other);
  EXPECT_EQ(Line(), "<unset>");
}

TEST_F(StartupDoor32Line, HostsOwnLineWins) {
  ::setenv("TWK_LINE", "stdio", 1);
  PrepareCallerLine(Door32(2, -1));
  EXPECT_EQ(Line(), "stdio");
}

TEST_F(StartupDoor32Line, UnknownCommTypeOrBadHandleIsReported) {
  struct Case {
    int type;
    long handle;
    std::string says;
  } cases[] = {
      {3, 7, "comm type 3 is not supported"},
      {2, -1, "DOOR32.SYS line 2 holds -1: this host shares no socket; set TWK_LINE (see the guide)"},
      {2, -5, "line 2 holds -5, which is no descriptor"},
      {2, 999, "descriptor 999 is not open in the door"},
  };
  for (const Case& c : cases) {
    try {
      PrepareCallerLine(Door32(c.type, c.handle));
      ADD_FAILURE() << "no error for handle " << c.handle;
    } catch (const FatalError& e) {
      EXPECT_NE(std::string(e.what()).find(c.says), std::string::npos) << e.what();
    }
    EXPECT_EQ(Line(), "<unset>");
  }
}

}  // namespace
}  // namespace twk
