// Tab stop, field split, the three result formats and the two TWK.LOG lines.
#include <cstdint>
#include <ctime>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/nodelist/nodelist.h"
#include "doorkit/textio.h"
#include "tests/support/file_size_limit.h"
#include "tests/support/scratch_dir.h"

namespace twk {
namespace {

const char kExample[] = ",12,Quiet_Harbor,Port_Town_ME,Ann_Lee,1-207-555-0142,9600,CM,V32B";

std::string Blanks(std::size_t n) { return std::string(n, ' '); }

TEST(NodelistTabTo, PadsMeetsOrWrapsBeforeColumn35) {
  struct Case {
    std::size_t written;
    std::string added;
  } cases[] = {
      {0, Blanks(34)},
      {33, " "},                      // one short: one blank
      {34, ""},                       // exactly at the column: nothing
      {35, "\r\n" + Blanks(34)},      // past it: new line, 34 blanks
      {60, "\r\n" + Blanks(34)},
  };
  for (const Case& c : cases) {
    std::string out = std::string(c.written, 'x');
    std::size_t len = c.written;
    TabTo(out, len, 35);
    EXPECT_EQ(out, std::string(c.written, 'x') + c.added) << c.written;
    EXPECT_EQ(len, 34u) << c.written;
  }
}

TEST(NodelistSplit, FieldsAtTheFirstSevenCommas) {
  struct Case {
    const char* line;
    const char* want[8];  // keyword, node, system, location, sysop, phone, baud, flags
  } cases[] = {
      {kExample,
       {"", "12", "Quiet_Harbor", "Port_Town_ME", "Ann_Lee", "1-207-555-0142", "9600", "CM,V32B"}},
      // six commas: a node without flags; the flags are empty
      {"Hub,100,Relay,Town_OH,Bo_Li,1-330-555-0101,2400",
       {"Hub", "100", "Relay", "Town_OH", "Bo_Li", "1-330-555-0101", "2400", ""}},
      {"Down,7,Sys,Loc,Op,-Unpublished-,300,",
       {"Down", "7", "Sys", "Loc", "Op", "-Unpublished-", "300", ""}},
      {"no commas at all", {"no commas at all", "", "", "", "", "", "", ""}},
      {"Zone,1,North", {"Zone", "1", "North", "", "", "", "", ""}},
      {",1,A,B,C,D,9600,CM,XA,V32B,V42B,INA:x.example.net",
       {"", "1", "A", "B", "C", "D", "9600", "CM,XA,V32B,V42B,INA:x.example.net"}},
      // blanks and empty fields stand as they are
      {" Pvt , 3 ,,  ,x,,,", {" Pvt ", " 3 ", "", "  ", "x", "", "", ""}},
  };
  for (const Case& c : cases) {
    NodeFields f = SplitNodeLine(c.line);
    std::string_view got[8] = {f.keyword, f.node, f.system, f.location, f.sysop, f.phone, f.baud, f.flags};
    for (int i = 0; i < 8; ++i) EXPECT_EQ(got[i], c.want[i]) << c.line << " field " << i;
  }
}

TEST(NodelistFormat, WorkedExampleInAllThreeFormats) {
  const std::string first = "Quiet_Harbor" + Blanks(22) + "1-207-555-0142" + Blanks(4) + "Port_Town_ME\r\n";
  struct Case {
    char choice;
    std::string want;
  } cases[] = {
      {'1', first},
      {'2', first + "Ann_Lee" + Blanks(27) + "9600" + Blanks(14) + "CM,V32B\r\n\r\n"},
      {'3', std::string(kExample) + "\r\n"},
  };
  for (const Case& c : cases) {
    std::string out = "before\r\n";
    FormatEntry(out, kExample, c.choice);
    EXPECT_EQ(out, "before\r\n" + c.want) << c.choice;
  }
}

TEST(NodelistFormat, LongFieldsWrapToTheirColumnOnANewLine) {
  const std::string name34(34, 'S'), name35(35, 'S');
  const std::string phone18 = "1-207-555-0142-123", phone19 = "1-207-555-0142-1234";
  struct Case {
    std::string line;
    char choice;
    std::string want;
  } cases[] = {
      {",1," + name34 + ",Loc,Op," + phone18 + ",300,CM", '1', name34 + phone18 + "Loc\r\n"},
      {",1," + name35 + ",Loc,Op,555,300,CM", '1', name35 + "\r\n" + Blanks(34) + "555" + Blanks(15) + "Loc\r\n"},
      {",1,Sys,Loc,Op," + phone19 + ",300,CM", '1',
       "Sys" + Blanks(31) + phone19 + "\r\n" + Blanks(52) + "Loc\r\n"},
      // second line of format 2 wraps the same way; a missing flags field
      // still pads to its column
      {",1,Sys,Loc," + name35 + ",555,300", '2',
       "Sys" + Blanks(31) + "555" + Blanks(15) + "Loc\r\n" + name35 + "\r\n" + Blanks(34) + "300" +
           Blanks(15) + "\r\n\r\n"},
      // bytes from the node list are copied unchanged, whatever they are
      {",1,Caf\x82_\xdb\xdb,S\xe3o_Paulo,Op,555,300,\x01", '2',
       "Caf\x82_\xdb\xdb" + Blanks(27) + "555" + Blanks(15) + "S\xe3o_Paulo\r\nOp" + Blanks(32) + "300" +
           Blanks(15) + "\x01\r\n\r\n"},
      {"no commas", '1', Blanks(52) + "\r\n"},
  };
  for (const Case& c : cases) {
    std::string out;
    FormatEntry(out, c.line, c.choice);
    EXPECT_EQ(out, c.want) << c.line;
  }
}

TEST(NodelistFormat, UnknownChoiceIsRejected) {
  std::string out;
  EXPECT_THROW(FormatEntry(out, kExample, '5'), std::invalid_argument);
  EXPECT_THROW(FormatEntry(out, kExample, '0'), std::invalid_argument);
  EXPECT_EQ(out, "");
}

// Format 4: the address, the system name at column 16 and the phone (or the
// internet) from column 50; the place at column 16 and the SysOp at column
// 50 of an indented second line. Fields of the widths of real lists
// (addresses to 14, system names to 43, places to 33, SysOps to 25, phones
// to 19) stay whole on two lines of at most 79 columns; a field past its
// column follows one blank after the one before.
TEST(NodelistFormat, AddressOutputTwoLinesForRealWidths) {
  const std::string sys43 = "Big_Harbour_Mail_Exchange_And_File_Archives";  // 43
  const std::string place33 = "Port_Town_Upon_Tyne_And_Wear_UK_X";        // 33
  const std::string sysop25 = "Marguerite_Anna_Oosterhof";                // 25
  const std::string phone19 = "+44-191-555-0123-99";                      // 19
  struct Case {
    std::string record;
    std::string want;
  } cases[] = {
      {"1:100/12," + std::string(kExample),
       "1:100/12" + Blanks(7) + "Quiet_Harbor" + Blanks(22) + "1-207-555-0142\r\n" + Blanks(15) + "Port_Town_ME" +
           Blanks(22) + "Ann_Lee\r\n"},
      // every field as wide as the widest of a real list
      {"21:12345/12345,," + std::string("12345,") + sys43 + "," + place33 + "," + sysop25 + "," + phone19 + ",300,CM",
       "21:12345/12345 " + sys43 + " " + phone19 + "\r\n" + Blanks(15) + place33 + " " + sysop25 + "\r\n"},
      // a 12-character address and a field that fills its column: one blank
      // before the next, never none
      {"2:5020/10420,,10420,Prefix_Trap_Long_Name_Of_Thirty_Four,Germany_Frankfurt_Am_Main_Hessen_D,Op,49-69-555",
       "2:5020/10420   Prefix_Trap_Long_Name_Of_Thirty_Four 49-69-555\r\n" + Blanks(15) +
           "Germany_Frankfurt_Am_Main_Hessen_D Op\r\n"},
      {"2:2/1003,,1003,Zone_Pointlist_Keeper,Germany,Ulla_Schreiber,49-69-83837052",
       "2:2/1003" + Blanks(7) + "Zone_Pointlist_Keeper" + Blanks(13) + "49-69-83837052\r\n" + Blanks(15) + "Germany" +
           Blanks(27) + "Ulla_Schreiber\r\n"},
      // an address longer than the column: one blank
      {"65535:65535/65535,,1,Sys,Loc,Op,555,300",
       "65535:65535/65535 Sys" + Blanks(28) + "555\r\n" + Blanks(15) + "Loc" + Blanks(31) + "Op\r\n"},
      // no address (a line that is no entry): the column stays blank
      {",Point,1,Sys,Loc,Op,555", Blanks(15) + "Sys" + Blanks(31) + "555\r\n" + Blanks(15) + "Loc" + Blanks(31) +
                                      "Op\r\n"},
      // empty fields take no room; no second line when it would be empty
      {"1:1/1,no commas", "1:1/1\r\n"},  // the whole line is its keyword
      {"1:1/2,,2,Sys,,,", "1:1/2" + Blanks(10) + "Sys\r\n"},
      {"1:1/3,,3,,,Op,", "1:1/3\r\n" + Blanks(49) + "Op\r\n"},
  };
  for (const Case& c : cases) {
    std::string out;
    FormatEntry(out, c.record, '4');
    EXPECT_EQ(out, c.want) << c.record;
    std::size_t from = 0, lines = 0;
    for (std::size_t end; (end = out.find("\r\n", from)) != std::string::npos; from = end + 2, ++lines)
      EXPECT_LE(end - from, 79u) << c.record;
    EXPECT_LE(lines, 2u) << c.record;
  }
}

// Fields longer than any real list has: never cut, one blank at least
// after each; the reach pieces that line 1 has no room for follow the SysOp,
// and those that line 2 has none for start a line of their own.
TEST(NodelistFormat, AddressOutputLongFieldsStayWhole) {
  const std::string s70(70, 'S'), p64(64, 'P'), p65(65, 'P'), o30(30, 'O');
  struct Case {
    std::string record;
    std::string want;
  } cases[] = {
      // the phone has no room on line 1: after the SysOp on line 2
      {"1:1/1,,1," + s70 + ",Loc,Op,1-555-0100", "1:1/1 " + s70 + "\r\n" + Blanks(15) + "Loc" + Blanks(31) +
                                                      "Op 1-555-0100\r\n"},
      // the SysOp has no room after the place: a line of its own, at its
      // column when it fits there, else at column 2
      {"1:1/2,,2,Sys," + p64 + "," + o30 + ",555",
       "1:1/2" + Blanks(10) + "Sys" + Blanks(31) + "555\r\n" + Blanks(15) + p64 + "\r\n" + Blanks(49) + o30 + "\r\n"},
      {"1:1/5,,5,Sys," + p64 + "," + std::string(31, 'O') + ",555",
       "1:1/5" + Blanks(10) + "Sys" + Blanks(31) + "555\r\n" + Blanks(15) + p64 + "\r\n " + std::string(31, 'O') +
           "\r\n"},
      // a place too long for column 16 starts at column 2, the SysOp one
      // blank after it
      {"1:1/3,,3,Sys," + p65 + ",Op,555",
       "1:1/3" + Blanks(10) + "Sys" + Blanks(31) + "555\r\n " + p65 + " Op\r\n"},
      // a system name too long for any line stays on line 1, whole
      {"1:1/4,,4," + std::string(90, 'N') + ",L,O,5",
       "1:1/4 " + std::string(90, 'N') + "\r\n" + Blanks(15) + "L" + Blanks(33) + "O 5\r\n"},
  };
  for (const Case& c : cases) {
    std::string out;
    FormatEntry(out, c.record, '4');
    EXPECT_EQ(out, c.want) << c.record;
  }
}

// Format 4 shows how to reach a node over the internet: in place of a
// telephone that is unpublished, beside one that is real.
TEST(NodelistFormat, AddressOutputShowsTheInternetInPlaceOfAnUnpublishedPhone) {
  const std::string sys43 = "Big_Harbour_Mail_Exchange_And_File_Archives";
  struct Case {
    std::string record;
    std::string want;
  } cases[] = {
      {"2:5020/1042,Pvt,1042,Bay_BBS,Moscow,Op,-Unpublished-,300,CM,IBN,INA:fido.example.org",
       "2:5020/1042    Bay_BBS" + Blanks(27) + "binkp fido.example.org\r\n" + Blanks(15) + "Moscow" + Blanks(28) +
           "Op\r\n"},
      {"2:5020/1043,,1043,Bay_BBS,Moscow,Op,000-0-0-0-0,300,ITN:bbs.example.org:2323",
       "2:5020/1043    Bay_BBS" + Blanks(27) + "telnet bbs.example.org:2323\r\n" + Blanks(15) + "Moscow" +
           Blanks(28) + "Op\r\n"},
      // a real phone stays, the internet beside it, or after the SysOp when
      // line 1 has no room left for it
      {"1:100/12,,12,Quiet_Harbor,Port_Town_ME,Ann_Lee,1-207-555-0142,9600,CM,V32B,IBN:q.example",
       "1:100/12" + Blanks(7) + "Quiet_Harbor" + Blanks(22) + "1-207-555-0142 binkp q.example\r\n" + Blanks(15) +
           "Port_Town_ME" + Blanks(22) + "Ann_Lee\r\n"},
      {"1:100/12,,12,Quiet_Harbor,Port_Town_ME,Ann_Lee,1-207-555-0142,9600,CM,V32B,IBN:q.example.net",
       "1:100/12" + Blanks(7) + "Quiet_Harbor" + Blanks(22) + "1-207-555-0142\r\n" + Blanks(15) + "Port_Town_ME" +
           Blanks(22) + "Ann_Lee binkp q.example.net\r\n"},
      // no internet flags: the phone as the list has it
      {"1:100/13,Pvt,13,Hidden_Cove,Port_Town_ME,Bo_Ray,-Unpublished-,300,CM",
       "1:100/13" + Blanks(7) + "Hidden_Cove" + Blanks(23) + "-Unpublished-\r\n" + Blanks(15) + "Port_Town_ME" +
           Blanks(22) + "Bo_Ray\r\n"},
      // a long name leaves line 1 no room: the host follows the SysOp
      {"2:5020/1044,,1044," + sys43 + ",Moscow,Op,-Unpublished-,300,IBN,INA:fido.example.org",
       "2:5020/1044    " + sys43 + "\r\n" + Blanks(15) + "Moscow" + Blanks(28) + "Op binkp fido.example.org\r\n"},
      // two groups: the SysOp one blank after the place leaves line 2 room
      // for the second
      {"2:5020/1046,Pvt,1046,Bay_BBS,Moscow,Sam_Sysop,-Unpublished-,300,CM,IBN,ITN:2323,INA:bbs.example.org",
       "2:5020/1046    Bay_BBS" + Blanks(27) + "binkp bbs.example.org\r\n" + Blanks(15) +
           "Moscow Sam_Sysop telnet bbs.example.org:2323\r\n"},
      // and when line 2 has none either, a line of its own
      {"2:5020/1045,,1045," + sys43 + ",Moscow," + std::string(25, 'O') +
           ",-Unpublished-,300,IBN,INA:f1045.n5020.z2.binkp.example.net",
       "2:5020/1045    " + sys43 + "\r\n" + Blanks(15) + "Moscow" + Blanks(28) + std::string(25, 'O') + "\r\n" +
           Blanks(15) + "binkp f1045.n5020.z2.binkp.example.net\r\n"},
  };
  for (const Case& c : cases) {
    std::string out;
    FormatEntry(out, c.record, '4');
    EXPECT_EQ(out, c.want) << c.record;
  }
}

// The internet flags of FTS-5001 as real lists write them.
TEST(NodelistFormat, InternetReachOfRealFlagForms) {
  using V = std::vector<std::string>;
  struct Case {
    const char* flags;
    const char* system;
    V want;
  } cases[] = {
      {"CM,IBN,INA:fido.example.org", "Bay_BBS", {"binkp fido.example.org"}},  // no host: INA's
      {"CM,IBN:fido.example.org", "Bay_BBS", {"binkp fido.example.org"}},     // its own host
      {"ITN:bbs.example.org:2323", "Bay_BBS", {"telnet bbs.example.org:2323"}},
      {"INA:bbs.example.org,ITN:2323", "Bay_BBS", {"telnet bbs.example.org:2323"}},  // a port alone
      {"INA:bbs.example.org,IBN:24554,ITN:23", "Bay_BBS", {"binkp,telnet bbs.example.org"}},  // default ports
      {"XA,INA:bbs.example.org,IBN,ITN,IFC,IVM,IFT", "S", {"binkp,telnet,ifcico,vmodem,ftp bbs.example.org"}},
      {"INA:bbs.example.org,IBN,ITN:2323", "S", {"binkp bbs.example.org", "telnet bbs.example.org:2323"}},
      {"IBN:a.example.org,ITN:b.example.org,IFC", "S", {"binkp a.example.org", "telnet b.example.org", "ifcico"}},
      {"IBN:192.0.2.17", "S", {"binkp 192.0.2.17"}},  // an IP address
      {"IBN:192.0.2.17:24555,ITN:192.0.2.17", "S", {"binkp 192.0.2.17:24555", "telnet 192.0.2.17"}},
      {"INA:[2001:db8::17],IBN,ITN:[2001:db8::17]:2323", "S", {"binkp [2001:db8::17]", "telnet [2001:db8::17]:2323"}},
      {"IBN:2001:db8::17", "S", {"binkp 2001:db8::17"}},  // unbracketed: all host
      // no INA: the system name when it reads as a host, else none
      {"CM,IBN,ITN", "bbs.example.org", {"binkp,telnet bbs.example.org"}},
      {"CM,IBN", "Quiet_Harbor", {"binkp"}},
      {"ITN:2323", "Quiet_Harbor", {"telnet port 2323"}},
      {"INA:h1.example.org,INA:h2.example.org,IBN", "S", {"binkp h1.example.org"}},  // the first INA
      {"ibn,ina:low.example.org", "S", {}},                                           // flags are upper case
      {"IBN,IBN,INA:h.example.org", "S", {"binkp h.example.org"}},                    // once
      {"IBN:a.example,IBN:b.example,IBN:c.example,IBN:d.example,IBN:e.example", "S",
       {"binkp a.example", "binkp b.example", "binkp c.example", "binkp d.example"}},  // four groups at most
      // no protocol: nothing, an INA alone included
      {"CM,XA,V34,INA:bbs.example.org", "S", {}},
      {"IBNX,IEM:op@example.org,INO4,I,IT,ITNA:x", "S", {}},
      {"", "bbs.example.org", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(InternetReach(c.flags, c.system), c.want) << c.flags;
}

std::time_t LocalTime(int y, int mo, int d, int h, int mi, int s) {
  std::tm tm{};
  tm.tm_year = y - 1900;
  tm.tm_mon = mo - 1;
  tm.tm_mday = d;
  tm.tm_hour = h;
  tm.tm_min = mi;
  tm.tm_sec = s;
  tm.tm_isdst = -1;
  return std::mktime(&tm);
}

TEST(NodelistLog, TimeAndDateTexts) {
  std::time_t t = LocalTime(2024, 3, 5, 7, 8, 9);
  EXPECT_EQ(TimeText(t), "07:08:09");
  EXPECT_EQ(DateText(t), "03-05-2024");
  t = LocalTime(1999, 12, 31, 23, 59, 58);
  EXPECT_EQ(TimeText(t), "23:59:58");
  EXPECT_EQ(DateText(t), "12-31-1999");
}

TEST(NodelistLog, CounterLineColumns) {
  std::time_t t = LocalTime(2024, 11, 2, 21, 4, 0);
  std::string line = CounterLogLine(t);
  EXPECT_EQ(line, "[UPDATE.EXE] TWK.DAT File Updated.               21:04:00  11-02-2024\r\n");
  EXPECT_EQ(line.find("21:04:00"), 49u);  // column 50
  EXPECT_EQ(line.find("11-02-2024"), 59u);
}

TEST(NodelistLog, SearchLineColumns) {
  std::time_t t = LocalTime(2024, 1, 9, 13, 30, 5);
  const std::string stamp = "13:30:05  01-09-2024\r\n";
  struct Case {
    std::string user;
    long long matches;
    std::string want;
  } cases[] = {
      {"Ann Lee", 12, "Ann Lee Searched 12 Entries." + Blanks(21) + stamp},
      {"Ann Lee", 0, "Ann Lee Searched 0 Entries." + Blanks(22) + stamp},
      {"Ann Lee", 40000, "Ann Lee Searched 40000 Entries." + Blanks(18) + stamp},
      // 49 characters before the time: it follows directly
      {std::string(19, 'N'), 123, std::string(19, 'N') + " Searched 123 Entries." + Blanks(8) + stamp},
      {std::string(27, 'N'), 123, std::string(27, 'N') + " Searched 123 Entries." + stamp},
      // 50: the time goes to column 50 of a new line
      {std::string(28, 'N'), 123,
       std::string(28, 'N') + " Searched 123 Entries.\r\n" + Blanks(49) + stamp},
      // Line ends inside a name (a binary drop file) never start a line of their own.
      {"Ann\r\nFORGED\x1a", 1, "Ann  FORGED  Searched 1 Entries." + Blanks(17) + stamp},
      // Nor do other control bytes reach the log: a SysOp may watch it on a terminal.
      {std::string("Evil\x1b]0;owned\x07\x1b" "c\x7f") + '\0' + "!", 1,
       "Evil ]0;owned  c  ! Searched 1 Entries." + Blanks(10) + stamp},
  };
  for (const Case& c : cases) EXPECT_EQ(SearchLogLine(c.user, c.matches, t), c.want) << c.user;
}

TEST(NodelistNumbers, SignedNumberText) {
  EXPECT_EQ(SignedNumberText(0), " 0");
  EXPECT_EQ(SignedNumberText(345), " 345");
  EXPECT_EQ(SignedNumberText(-1), "-1");
  EXPECT_EQ(SignedNumberText(9876543210LL), " 9876543210");
  EXPECT_EQ(SignedNumberText(INT64_MIN), "-9223372036854775808");
  EXPECT_EQ(DatText(345), " 345\r\n");
}

}  // namespace
}  // namespace twk

namespace twk {
namespace {

// The result file holds exactly the entries FormatEntry makes, in order,
// whatever the block size: entries that fill a block exactly, a line longer
// than the block, fields that wrap at the tab stops, lines without commas.
TEST(NodelistResultAppender, FileHoldsTheEntriesWholeAtEveryBlockSize) {
  const std::string lines[] = {
      kExample,
      "Host,100," + std::string(40, 'S') + ",Town," + std::string(30, 'P') + ",1-555,9600,XA",
      std::string(5000, 'L'),
      "",
      ",1,a,b,c,d,e,f,g,h,i",
      "Hub,2,The_Longest_System_Name_Of_All_Here,Some_Place,Sy_Sop,1-800-555-0000,14400,CM,XA,V32B,V42B",
  };
  const NodeAddress at{2, 5020, 1042};
  for (char choice : {'1', '2', '3', '4'}) {
    std::string want;
    for (int round = 0; round < 40; ++round)
      for (const std::string& l : lines) FormatEntry(want, choice == '4' ? "2:5020/1042," + l : l, choice);
    for (std::size_t block : {1u, 100u, 4096u, 1u << 18}) {
      testing::ScratchDir d;
      const std::string path = d / "RESULT.LST";
      {
        ResultAppender out(path, block);
        for (int round = 0; round < 40; ++round)
          for (const std::string& l : lines) out.Add(l, choice, choice == '4' ? &at : nullptr);
      }
      EXPECT_EQ(d.Read("RESULT.LST"), want) << "choice " << choice << " block " << block;
    }
  }
}

}  // namespace
}  // namespace twk

namespace twk {
namespace {

// A result file that takes no more bytes: the error names the file, whether
// the block was one of many or the last.
TEST(NodelistResultAppender, WriteErrorNamesTheFile) {
  for (std::size_t block : {100u, 1u << 18}) {
    bool thrown = false;
    try {
      ResultAppender out("/dev/full", block);
      for (int i = 0; i < 1000; ++i) out.Add(kExample, '2');
      out.Flush();
    } catch (const FatalError& e) {
      thrown = true;
      EXPECT_NE(std::string(e.what()).find("cannot write /dev/full"), std::string::npos) << e.what();
    }
    EXPECT_TRUE(thrown) << "block " << block;
  }
  ResultAppender out("/dev/full");
  EXPECT_THROW(out.Add(kExample, '5'), std::invalid_argument);
}

// A full disk in the middle of a block: the file is cut back to its length
// before that write, so it ends with a whole entry (the earlier searches'
// and this one's written so far), and nothing more is written after it.
TEST(NodelistResultAppender, AFailedWriteLeavesTheFileOnAnEntryBoundary) {
  std::string entry;
  FormatEntry(entry, kExample, '2');
  for (std::size_t block : {1u, 1000u}) {
    testing::ScratchDir d;
    const std::string earlier = "an earlier search's entry\r\n";
    d.Write("RESULT.LST", earlier);
    const std::size_t room = earlier.size() + 10 * entry.size() + entry.size() / 2;
    bool thrown = false;
    {
      testing::FileSizeLimit full(room);
      ResultAppender out(d / "RESULT.LST", block);
      try {
        for (int i = 0; i < 100; ++i) out.Add(kExample, '2');
        out.Flush();
      } catch (const ResultWriteError& e) {
        thrown = true;
        EXPECT_NE(std::string(e.what()).find("RESULT.LST"), std::string::npos) << e.what();
      }
      out.Add(kExample, '2');  // dropped: the search has ended
    }
    EXPECT_TRUE(thrown) << block;
    const std::string got = d.Read("RESULT.LST");
    ASSERT_EQ(got.rfind(earlier, 0), 0u) << block;
    const std::size_t kept = got.size() - earlier.size();
    EXPECT_EQ(kept % entry.size(), 0u) << block;
    EXPECT_LE(kept, 10 * entry.size()) << block;
    if (block == 1) {
      EXPECT_EQ(kept, 10 * entry.size());
    }
    std::string want = earlier;
    for (std::size_t i = 0; i < kept / entry.size(); ++i) want += entry;
    EXPECT_EQ(got, want) << block;
  }
}

}  // namespace
}  // namespace twk
