// The start-up before the kit runs: loading the caller from the command tail,
// the error exit, the line of a DOOR32.SYS call, and reports of bad files.
#include <gtest/gtest.h>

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

// Runs DoorMain with the given arguments; returns the exit code and what it
// wrote on standard output and standard error.
struct DoorRun {
  int code;
  std::string out, err;
};
DoorRun RunDoor(std::vector<std::string> args) {
  args.insert(args.begin(), "twk");
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  int code = DoorMain(static_cast<int>(args.size()), argv.data());
  DoorRun r{code, ::testing::internal::GetCapturedStdout(), ::testing::internal::GetCapturedStderr()};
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
    EXPECT_EQ(StartErrorText(info),
              "\r\nERROR: " + UpperAscii(c.path) + " not found or BBS type not recognized.\r\n");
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
    EXPECT_EQ(r.err, "\r\nERROR: " + UpperAscii(path) + " not found or BBS type not recognized.\r\n");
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

// Keeps TWK_LINE as it was around a test.
class StartupDoor32Line : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* v = std::getenv("TWK_LINE");
    had_ = v != nullptr;
    if (had_) saved_ = v;
    ::unsetenv("TWK_LINE");
  }
  void TearDown() override {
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

 private:
  bool had_ = false;
  std::string saved_;
};

TEST_F(StartupDoor32Line, TelnetAndSerialHandlesNameTheLine) {
  PrepareCallerLine(Door32(2, 7));
  EXPECT_EQ(Line(), "telnet:fd:7");
  ::unsetenv("TWK_LINE");
  PrepareCallerLine(Door32(1, 5));
  EXPECT_EQ(Line(), "fd:5");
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
  PrepareCallerLine(Door32(2, 7));
  EXPECT_EQ(Line(), "stdio");
}

TEST_F(StartupDoor32Line, UnknownCommTypeOrBadHandleIsReported) {
  EXPECT_THROW(PrepareCallerLine(Door32(3, 7)), FatalError);
  EXPECT_THROW(PrepareCallerLine(Door32(2, -1)), FatalError);
  EXPECT_EQ(Line(), "<unset>");
}

}  // namespace
}  // namespace twk
