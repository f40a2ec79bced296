// The drop-file readers: one fixture per kind, the conversions of each kind's
// lines, and files that end too early.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "startup/caller.h"
#include "tests/support/scratch_dir.h"

namespace twk {
namespace {

using testing::ScratchDir;

struct Fields {
  std::string userName, baudText, comPort, graphicsMode, minutesLeft;
};

Fields Read(int kind, const std::string& path) {
  CallerInfo c;
  c.openPath = path;
  ReadDropFile(kind, c);
  return Fields{c.userName, c.baudText, c.comPort, c.graphicsMode, c.minutesLeft};
}

void ExpectFields(const Fields& got, const Fields& want, const std::string& what) {
  EXPECT_EQ(got.userName, want.userName) << what;
  EXPECT_EQ(got.baudText, want.baudText) << what;
  EXPECT_EQ(got.comPort, want.comPort) << what;
  EXPECT_EQ(got.graphicsMode, want.graphicsMode) << what;
  EXPECT_EQ(got.minutesLeft, want.minutesLeft) << what;
}

// Lines "1".."n", with some replaced.
std::vector<std::string> Lines(int n, const std::vector<std::pair<int, std::string>>& set = {}) {
  std::vector<std::string> lines;
  for (int i = 1; i <= n; ++i) lines.push_back("L" + std::to_string(i));
  for (const auto& [line, text] : set) lines[line - 1] = text;
  return lines;
}

TEST(StartupDropFiles, EveryKindReadsItsFixture) {
  const std::string dir = std::string(TWK_FIXTURES) + "/dropfiles/";
  struct Case {
    int kind;
    const char* file;
    Fields want;
  } cases[] = {
      {Dorinfo, "DORINFO1.DEF", {"JOHN O'BRIEN-SMITH", "2400 BAUD,N,8,1", "2", "0", "45"}},
      {DoorSys, "DOOR.SYS", {"MARY MC.DONALD", "2400 Baud", "1", "1", "45"}},
      {InfoBbs, "INFO.BBS", {"ANN LEE", "9600", "3", "1", "60"}},
      {CallInfo, "CALLINFO.BBS", {"BOB STONE", "2400 Baud", "2", "1", "25"}},
      {SfDoors, "SFDOORS.DAT", {"CARL DUNN", "14400 Baud", "1", "1", "50"}},
      {ChainTxt, "CHAIN.TXT", {"DANA RAY", "19200", "2", "1", " 59"}},
      // Bytes 110 and 111 hold 26 and 0: read as raw bytes, the 26 is data.
      {PcBoardSys, "PCBOARD.SYS", {"EVE ADAMS", "2400", "1", "1", "26"}},
      {DobbsBat, "DOBBS.BAT", {"Unknown", "2400", "1", "1", "180"}},
      {Door32Sys, "DOOR32.SYS", {"FRANK OBER", "38400 Baud", "1", "1", "42"}},
  };
  for (const auto& c : cases) ExpectFields(Read(c.kind, dir + c.file), c.want, c.file);
}

TEST(StartupDropFiles, DorinfoComPortIsTheLastCharacterOfLine4) {
  ScratchDir d;
  for (auto [line4, port] : {std::pair{"COM2", "2"}, {"COM0", "0"}, {"", ""}, {"COM1 ", " "}}) {
    auto p = d.WriteLines("DORINFO1.DEF", Lines(12, {{4, line4}, {7, "ANN"}, {8, "LEE"}}));
    Fields f = Read(Dorinfo, p);
    EXPECT_EQ(f.comPort, port) << line4;
    EXPECT_EQ(f.userName, "ANN LEE");
    EXPECT_EQ(f.graphicsMode, "L10");
    EXPECT_EQ(f.minutesLeft, "L12");
  }
}

TEST(StartupDropFiles, DorinfoNodeIsTheNumberInItsName) {
  // The kind is found from the upper-cased path, which the reader gets too.
  ScratchDir d;
  const std::string p = d.WriteLines("dorinfo1.def", Lines(12));
  for (auto [upper, node] : {std::pair{"/BBS/NODE3/DORINFO3.DEF", "3"}, {"/BBS/DORINFO12.DEF", "12"},
                             {"/BBS/DORINFO.DEF", ""}, {"/BBS/DORINFOA.DEF", ""}, {"/BBS/DORINFO1.TXT", ""},
                             {"/DORINFO7/DROP.DEF", ""}}) {
    CallerInfo c;
    c.openPath = p;
    c.dropFilePath = upper;
    ReadDropFile(Dorinfo, c);
    EXPECT_EQ(c.node, node) << upper;
  }
}

TEST(StartupDropFiles, DoorSysGraphicsOnlyForExactGrOrRip) {
  ScratchDir d;
  struct Case {
    const char* line20;
    const char* mode;
  } cases[] = {{"GR", "1"}, {"RIP", "1"}, {"NG", ""}, {"Gr", ""}, {"GR ", ""}, {" GR", ""},
               {"rip", ""}, {"", ""}};
  for (const auto& c : cases) {
    auto p = d.WriteLines("DOOR.SYS", Lines(20, {{1, "COM2:"}, {2, "2400"}, {20, c.line20}}));
    ExpectFields(Read(DoorSys, p), {"L10", "2400 Baud", "2", c.mode, "L19"}, std::string("line 20 '") + c.line20 + "'");
  }
}

TEST(StartupDropFiles, DoorSysShortFirstLineGivesNoPort) {
  ScratchDir d;
  auto p = d.WriteLines("DOOR.SYS", Lines(20, {{1, "COM"}}));
  EXPECT_EQ(Read(DoorSys, p).comPort, "");
}

TEST(StartupDropFiles, InfoBbsLocalFlagOverridesThePort) {
  ScratchDir d;
  struct Case {
    const char* line5;
    const char* line8;
    const char* port;
    const char* mode;
  } cases[] = {{"TRUE", "TRUE", "0", "1"}, {"FALSE", "FALSE", "3", ""}, {"true", "True", "3", ""}};
  for (const auto& c : cases) {
    auto p = d.WriteLines("INFO.BBS", Lines(9, {{3, "3"}, {5, c.line5}, {8, c.line8}}));
    Fields f = Read(InfoBbs, p);
    EXPECT_EQ(f.comPort, c.port) << c.line5;
    EXPECT_EQ(f.graphicsMode, c.mode) << c.line8;
  }
}

TEST(StartupDropFiles, CallInfoSpeedCodes) {
  ScratchDir d;
  struct Case {
    const char* line2;
    const char* baud;
  } cases[] = {
      {"1", "300 Baud"},   {"2", "1200 Baud"},   {"3", "9600 Baud"},  {"4", "2400 Baud"},
      {"5", "5"},          {"0", "0"},           {"-2", "-2"},        {"  3", "9600 Baud"},
      {"abc", "0"},        {"", "0"},            {"4x", "2400 Baud"}, {"+1", "300 Baud"},
      // Halfway values go to the even neighbour.
      {"2.5", "1200 Baud"}, {"3.5", "2400 Baud"}, {"1.5", "1200 Baud"}, {"0.5", "0"},
      {"4.49", "2400 Baud"}, {"2.51", "9600 Baud"}, {".4E1", "2400 Baud"},
      // Outside the 16-bit range the code is clamped.
      {"40000", "32767"},  {"-99999", "-32768"}, {"1E99", "32767"},
  };
  for (const auto& c : cases) {
    auto p = d.WriteLines("CALLINFO.BBS", Lines(29, {{2, c.line2}}));
    EXPECT_EQ(Read(CallInfo, p).baudText, c.baud) << "line 2 '" << c.line2 << "'";
  }
}

TEST(StartupDropFiles, CallInfoLocalMarkerAndMono) {
  ScratchDir d;
  struct Case {
    const char* line6;
    const char* line28;
    const char* line29;
    const char* port;
    const char* mode;
  } cases[] = {{"MONO", "LOCAL", "COM2", "0", ""},
               {"COLOR", "REMOTE", "COM2", "2", "1"},
               {"mono", "local", "COM3", "3", "1"},
               {"MONO ", "LOCAL ", "COM3", "3", "1"}};
  for (const auto& c : cases) {
    auto p = d.WriteLines("CALLINFO.BBS", Lines(29, {{6, c.line6}, {28, c.line28}, {29, c.line29}}));
    Fields f = Read(CallInfo, p);
    EXPECT_EQ(f.comPort, c.port) << c.line28;
    EXPECT_EQ(f.graphicsMode, c.mode) << c.line6;
    EXPECT_EQ(f.minutesLeft, "L5");
  }
}

TEST(StartupDropFiles, SfDoorsFields) {
  ScratchDir d;
  auto p = d.WriteLines("SFDOORS.DAT", Lines(11, {{10, "FALSE"}}));
  ExpectFields(Read(SfDoors, p), {"L2", "L5 Baud", "L6", "", "L7"}, "SFDOORS.DAT");
}

TEST(StartupDropFiles, ChainTxtSecondsBecomeMinutes) {
  ScratchDir d;
  struct Case {
    const char* line16;
    const char* minutes;
  } cases[] = {{"3600", " 60"}, {"59", " 0"},    {"3599", " 59"}, {"0", " 0"},   {"", " 0"},
               {"-61", "-1"},   {"-59", " 0"},  {"119.5", " 2"}, {"118.5", " 1"},
               {" 600 secs", " 10"}, {"9E99", " 35791394"}};
  for (const auto& c : cases) {
    auto p = d.WriteLines("CHAIN.TXT", Lines(32, {{16, c.line16}}));
    Fields f = Read(ChainTxt, p);
    EXPECT_EQ(f.minutesLeft, c.minutes) << "line 16 '" << c.line16 << "'";
    EXPECT_EQ(f.userName, "L3");
    EXPECT_EQ(f.graphicsMode, "L14");
    EXPECT_EQ(f.baudText, "L20");
    EXPECT_EQ(f.comPort, "L21");
  }
}

std::string PcBoardBlock(uint8_t lo, uint8_t hi, char graphics = 'N') {
  std::string b(127, '\0');
  b[11] = graphics;
  b.replace(18, 5, "9600 ");
  b.replace(84, 25, std::string("MAX POWER") + std::string(16, ' '));
  b[109] = static_cast<char>(lo);
  b[110] = static_cast<char>(hi);
  b[125] = '0';
  return b;
}

TEST(StartupDropFiles, PcBoardMinutesAreLittleEndianSigned16) {
  ScratchDir d;
  struct Case {
    uint8_t lo, hi;
    const char* minutes;
  } cases[] = {{44, 1, "300"}, {26, 0, "26"}, {0, 0, "0"}, {0xff, 0xff, "-1"}, {0xff, 0x7f, "32767"},
               {0x00, 0x80, "-32768"}};
  for (const auto& c : cases) {
    auto p = d.Write("PCBOARD.SYS", PcBoardBlock(c.lo, c.hi));
    ExpectFields(Read(PcBoardSys, p), {"MAX POWER", "9600", "0", "", c.minutes}, c.minutes);
  }
}

TEST(StartupDropFiles, PcBoardKeepsInnerBlanksAndIgnoresBytesAfterTheBlock) {
  ScratchDir d;
  std::string b = PcBoardBlock(30, 0, 'Y');
  b.replace(18, 5, " 2400");
  b.replace(84, 25, std::string(" ANN  LEE") + std::string(16, ' '));
  auto p = d.Write("PCBOARD.SYS", b + "XYZ\r\n");
  ExpectFields(Read(PcBoardSys, p), {" ANN  LEE", " 2400", "0", "1", "30"}, "PCBOARD.SYS");
}

TEST(StartupDropFiles, DobbsBatSplitsTheFirstLine) {
  ScratchDir d;
  struct Case {
    const char* line;
    const char* baud;
    const char* port;
  } cases[] = {{"DOOR 2400 1", "2400", "1"}, {"DOOR", "", ""},       {"", "", ""},
               {"DOOR  2400", "", "2400"},   {"DOOR 2400", "2400", ""}, {"DOOR 2400 1 X", "2400", "1"}};
  for (const auto& c : cases) {
    auto p = d.WriteLines("DOBBS.BAT", {c.line, "SECOND LINE IS NOT READ"});
    ExpectFields(Read(DobbsBat, p), {"Unknown", c.baud, c.port, "1", "180"}, c.line);
  }
}

TEST(StartupDropFiles, Door32SysFields) {
  ScratchDir d;
  struct Case {
    const char* type;
    const char* realName;
    const char* emulation;
    const char* port;
    const char* user;
    const char* mode;
    int commType;
  } cases[] = {
      {"0", "ANN LEE", "0", "0", "ANN LEE", "0", 0},  {"1", "ANN LEE", "1", "1", "ANN LEE", "1", 1},
      {"2", "ANN LEE", "2", "1", "ANN LEE", "2", 2},  {"2", "", "3", "1", "Annie", "1", 2},
      {"2", "ANN LEE", "4", "1", "ANN LEE", "1", 2},  {"2", "ANN LEE", "9", "1", "ANN LEE", "0", 2},
      {"2", "ANN LEE", "", "1", "ANN LEE", "0", 2},
  };
  for (const auto& c : cases) {
    auto p = d.WriteLines("DOOR32.SYS", {c.type, "12", "115200", "BBS", "7", c.realName, "Annie",
                                          "255", "90", c.emulation, "3"},
                          "\n");
    CallerInfo info;
    info.openPath = p;
    ReadDropFile(Door32Sys, info);
    std::string what = std::string("type ") + c.type + " emulation '" + c.emulation + "'";
    ExpectFields({info.userName, info.baudText, info.comPort, info.graphicsMode, info.minutesLeft},
                 {c.user, "115200 Baud", c.port, c.mode, "90"}, what);
    EXPECT_EQ(info.commType, c.commType) << what;
    EXPECT_EQ(info.commHandle, 12) << what;
    EXPECT_EQ(info.bbsId, "BBS") << what;
  }
}

// WWIV 5 on Linux writes DOOR32.SYS with LF line ends, comm type 0 although
// line 2 holds the caller's telnet socket it hands the door, "WWIV <version>"
// on line 4 and 60 times the minutes left on line 9.
TEST(StartupDropFiles, WwivsDoor32SysIsATelnetSocketAndSeconds) {
  ScratchDir d;
  struct Case {
    const char* type;
    const char* handle;
    const char* bbs;
    const char* seconds;
    int commType;
    const char* port;
    const char* minutes;
  } cases[] = {
      {"0", "12", "WWIV 5.9.0.4018", "3540", 2, "1", "59"},  // a caller on a socket
      {"0", "7", "wwiv 5.7", "60", 2, "1", "1"},
      {"0", "0", "WWIV 5.9.0.4018", "3600", 0, "0", "60"},   // the SysOp's local log-on
      {"2", "12", "WWIV 5.10", "600", 2, "1", "10"},          // a WWIV that says telnet
      {"0", "12", "Mystic 1.12", "58", 0, "0", "58"},          // others as they say
      {"0", "12", "Not WWIV", "58", 0, "0", "58"},
  };
  for (const auto& c : cases) {
    auto p = d.WriteLines("door32.sys", {c.type, c.handle, "38400", c.bbs, "1", "Ann Lee", "Annie", "10",
                                         c.seconds, "1", "1"},
                          "\n");
    CallerInfo info;
    info.openPath = p;
    ReadDropFile(Door32Sys, info);
    const std::string what = std::string(c.bbs) + " type " + c.type + " handle " + c.handle;
    EXPECT_EQ(info.commType, c.commType) << what;
    EXPECT_EQ(info.comPort, c.port) << what;
    EXPECT_EQ(info.minutesLeft, c.minutes) << what;
    EXPECT_EQ(info.commHandle, std::stol(c.handle)) << what;
  }
}

TEST(StartupDropFiles, LineEndsCrLfCrAloneAndLfAloneReadAlike) {
  ScratchDir d;
  for (const char* eol : {"\r\n", "\r", "\n"}) {
    auto p = d.WriteLines("DOOR.SYS", Lines(20, {{1, "COM3:"}, {20, "GR"}}), eol);
    ExpectFields(Read(DoorSys, p), {"L10", "L2 Baud", "3", "1", "L19"}, "line end");
  }
}

TEST(StartupDropFiles, LastLineNeedsNoLineEnd) {
  ScratchDir d;
  std::string bytes;
  for (const auto& l : Lines(20, {{20, "RIP"}})) bytes += l + "\r\n";
  bytes.resize(bytes.size() - 2);
  auto p = d.Write("DOOR.SYS", bytes);
  EXPECT_EQ(Read(DoorSys, p).graphicsMode, "1");
}

// A file must hold every line its kind reads, the unused ones too.
TEST(StartupDropFiles, ShortFileStopsWithTheFileAndMissingLine) {
  ScratchDir d;
  struct Case {
    int kind;
    const char* name;
    int lines;
  } cases[] = {{Dorinfo, "DORINFO1.DEF", 12}, {DoorSys, "DOOR.SYS", 20},   {InfoBbs, "INFO.BBS", 9},
               {CallInfo, "CALLINFO.BBS", 29}, {SfDoors, "SFDOORS.DAT", 11}, {ChainTxt, "CHAIN.TXT", 32},
               {DobbsBat, "DOBBS.BAT", 1},    {Door32Sys, "DOOR32.SYS", 11}};
  for (const auto& c : cases) {
    // The full count reads.
    auto full = d.WriteLines(c.name, Lines(c.lines));
    EXPECT_NO_THROW(Read(c.kind, full)) << c.name;
    // One line fewer stops with a report naming the file and the line.
    auto shortPath = d.WriteLines(c.name, Lines(c.lines - 1));
    try {
      Read(c.kind, shortPath);
      ADD_FAILURE() << c.name << " of " << c.lines - 1 << " lines was read";
    } catch (const FatalError& e) {
      std::string what = e.what();
      EXPECT_NE(what.find(shortPath), std::string::npos) << what;
      EXPECT_NE(what.find("line " + std::to_string(c.lines) + " is missing"), std::string::npos) << what;
    }
  }
}

// Files that cannot be read as their kind: each stops with a report that
// names the file and what is wrong with it.
TEST(StartupDropFiles, DamagedFilesAreReportedWithTheirPath) {
  ScratchDir d;
  std::string nineteen;
  for (const auto& l : Lines(19)) nineteen += l + "\r\n";
  struct Case {
    int kind;
    const char* name;
    std::string bytes;
    std::string want;  // found in the report after the path
  } cases[] = {
      {DoorSys, "DOOR.SYS", nineteen,
       " ends at line 19; a DOOR.SYS drop file has 20 lines, so line 20 is missing"},
      // Ctrl-Z ends a text file: the line after it is not read.
      {DoorSys, "DOOR.SYS", nineteen + "\x1a" + "GR\r\n", "line 20 is missing"},
      {DobbsBat, "DOBBS.BAT", "", " is empty"},
      {PcBoardSys, "PCBOARD.SYS", PcBoardBlock(10, 0).substr(0, 126), "127 bytes"},
  };
  for (const auto& c : cases) {
    auto p = d.Write(c.name, c.bytes);
    try {
      Read(c.kind, p);
      ADD_FAILURE() << "read " << c.name << " of " << c.bytes.size() << " bytes";
    } catch (const FatalError& e) {
      std::string what = e.what();
      EXPECT_EQ(what.find(p), 0u) << what;
      EXPECT_NE(what.find(c.want), std::string::npos) << what;
    }
  }
}

TEST(StartupDropFiles, UnreadableFileIsReported) {
  EXPECT_THROW(Read(DoorSys, "/nonexistent/twk/DOOR.SYS"), FatalError);
}

// The local caller and an unrecognised path have no drop file to read: asked
// to read one anyway, the reader stops rather than leave the record empty.
TEST(StartupDropFiles, KindWithoutAReaderIsReported) {
  const std::string fixture = std::string(TWK_FIXTURES) + "/dropfiles/DOOR.SYS";
  for (int kind : {int{Local}, int{DropUnknown}, Door32Sys + 1}) {
    try {
      Read(kind, fixture);
      ADD_FAILURE() << "kind " << kind << " was read";
    } catch (const FatalError& e) {
      EXPECT_EQ(std::string(e.what()), "no reader for drop-file kind " + std::to_string(kind));
    }
  }
}

}  // namespace
}  // namespace twk
