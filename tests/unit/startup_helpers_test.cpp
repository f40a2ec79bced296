// The start-up's text helpers, the recognition of the drop-file kind and the
// command tail, and the numbers of the drop files.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "startup/caller.h"

namespace twk {
namespace {

TEST(StartupProperCase, Table) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"JOHN O'BRIEN-SMITH", "John O'Brien-Smith"},
      {"SysOp", "Sysop"},
      {"mc.donald", "Mc.Donald"},
      {"a", "A"},
      {"", ""},
      {"  bob", "  Bob"},
      {"o'", "O'"},
      {"x-y.z w'v", "X-Y.Z W'V"},
      {"1ST PLACE", "1st Place"},
      {"ANN--LEE", "Ann--Lee"},
      {"ann_lee", "Ann_lee"},
      // Only a-z and A-Z change case; code page 437 letters stay as they are.
      {"\x8e" "BEL \x84ke", "\x8e" "bel \x84ke"},
  };
  for (const auto& c : cases) EXPECT_EQ(ProperCase(c.in), c.out) << c.in;
}

TEST(StartupSplitFields, Table) {
  struct Case {
    const char* text;
    int wanted;
    const char* delimiter;
    std::vector<std::string> pieces;
  } cases[] = {
      {"DOOR  2400", 3, " ", {"DOOR", "", "2400"}},
      {"", 3, " ", {}},
      {"DOOR 2400 1", 3, " ", {"DOOR", "2400", "1"}},
      {"DOOR 2400 1 X", 3, " ", {"DOOR", "2400", "1"}},
      {"DOOR", 3, " ", {"DOOR"}},
      {"DOOR 2400 ", 3, " ", {"DOOR", "2400", ""}},
      {" ", 3, " ", {"", ""}},
      {"a b c", 2, " ", {"a", "b"}},
      {"a b c", 1, " ", {"a"}},
      {"a,b", 3, ",", {"a", "b"}},
      {"a, b, c", 5, ", ", {"a", "b", "c"}},
      {"a b", 0, " ", {}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> pieces{"stale"};
    int count = c.wanted;
    SplitFields(c.text, pieces, count, c.delimiter);
    EXPECT_EQ(count, static_cast<int>(c.pieces.size())) << "'" << c.text << "' " << c.wanted;
    EXPECT_EQ(pieces, c.pieces) << "'" << c.text << "' " << c.wanted;
  }
}

TEST(StartupRecognise, TestOrderLastMatchWins) {
  struct Case {
    const char* path;
    int kind;
  } cases[] = {
      {"C:\\BBS\\DORINFO1.DEF", Dorinfo},
      {"C:\\BBS\\DOOR.SYS", DoorSys},
      {"C:\\BBS\\INFO.BBS", InfoBbs},
      {"C:\\BBS\\CALLINFO.BBS", CallInfo},       // tests 3 and 4: the later wins
      {"C:\\BBS\\SFDOORS.DAT", SfDoors},
      {"C:\\BBS\\CHAIN.TXT", ChainTxt},
      {"C:\\BBS\\PCBOARD.SYS", PcBoardSys},
      {"C:\\BBS\\DOBBS.BAT", DobbsBat},
      {"C:\\BBS\\DOOR32.SYS", Door32Sys},
      {"C:\\PCBOARD\\DOOR.SYS", PcBoardSys},     // tests 2 and 7
      {"C:\\TRANSFER\\CALLINFO.DAT", SfDoors},   // tests 4 and 5
      {"C:\\PCBOARD\\DOOR32.SYS", Door32Sys},    // DOOR32.SYS is tested last
      {"C:\\DORINFO\\DOOR.SYS", DoorSys},
      {"C:\\DOBBS.BAT\\CHAIN.TXT", DobbsBat},
      {"C:\\BBS\\USER.TXT", DropUnknown},
      {"C:\\BBS\\INFO.BBS.OLD", DropUnknown},    // INFO.BBS must end the path
      {"NFO.BBS", DropUnknown},
      {"C:\\X.DAT\\SF", SfDoors},                // SF and .DAT in either order
      {"C:\\SF\\X.DA", DropUnknown},
      {"C:\\BBS\\DOOR32.SYS.BAK", Door32Sys},
      {"C:\\BBS\\DOOR.SY", DropUnknown},
      {"", DropUnknown},
      // The tests compare exact bytes of the upper-cased path.
      {"c:\\bbs\\door.sys", DropUnknown},
  };
  for (const auto& c : cases) EXPECT_EQ(RecogniseDropKind(c.path), c.kind) << c.path;
}

TEST(StartupCommandTail, JoinsArgumentsAndDropsLeadingBlanks) {
  struct Case {
    std::vector<std::string> argv;
    const char* tail;
  } cases[] = {
      {{"twk"}, ""},
      {{"twk", "/bbs/node1/door.sys"}, "/bbs/node1/door.sys"},
      {{"twk", "  c:\\bbs\\door.sys"}, "c:\\bbs\\door.sys"},
      {{"twk", "my", "door.sys"}, "my door.sys"},
      {{"twk", "", "x"}, "x"},
      {{"twk", "x  "}, "x  "},
      {{"twk", "   "}, ""},
  };
  for (const auto& c : cases) {
    std::vector<char*> argv;
    for (const auto& a : c.argv) argv.push_back(const_cast<char*>(a.c_str()));
    EXPECT_EQ(CommandTail(static_cast<int>(argv.size()), argv.data()), c.tail);
  }
}

TEST(StartupLocalCaller, LocalValues) {
  CallerInfo c;
  c.userName = "left over";
  c.minutesLeft = "5";
  ASSERT_TRUE(LoadCaller("", c));
  EXPECT_EQ(c.dropFilePath, "No File Name");
  EXPECT_EQ(c.dropFileKind, Local);
  EXPECT_EQ(c.userName, "Sysop");
  EXPECT_EQ(c.baudText, "0 BAUD,N,8,1");
  EXPECT_EQ(c.comPort, "0");
  EXPECT_EQ(c.graphicsMode, "1");
  EXPECT_EQ(c.minutesLeft, "30");
}


// Numbers of the drop files as the kit reads them, and whether a text holds
// one at all (minutes left "sixty" is no number, and twk --check says so).
TEST(StartupDropFileNumbers, ValueAndWhetherThereIsOne) {
  const struct {
    const char* text;
    int32_t value;
    bool number;
  } cases[] = {
      {"30", 30, true},        {"  30", 30, true},   {"30 minutes", 30, true}, {"-5", -5, true},
      {"0", 0, true},          {"&H1F", 31, true},   {"&h10", 16, true},       {"99999999999", INT32_MAX, true},
      {"", 0, false},          {"sixty", 0, false},  {"-", 0, false},          {"&H", 0, false},
      {"&Hxyz", 0, false},     {"\t30", 0, false},   {"+30", 0, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(TextToInteger(c.text), c.value) << '"' << c.text << '"';
    EXPECT_EQ(TextHoldsInteger(c.text), c.number) << '"' << c.text << '"';
  }
}

}  // namespace
}  // namespace twk
