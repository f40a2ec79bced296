// The search by address and the structure lines the text search passes
// over, against a plain line-by-line reference.
#include <cstring>
#include <initializer_list>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/nodelist/address_scan.h"
#include "app/nodelist/progress.h"
#include "doorkit/textio.h"
#include "tests/support/scratch_dir.h"

namespace twk {
namespace {

// The events of a scan in order: "cell n" and "match address line".
std::vector<std::string> Reference(const std::string& path, const AddressQuery& q, long zone, long long total) {
  std::vector<std::string> ev;
  std::function<void(int, int)> onCell = [&](int cell, int) { ev.push_back("cell " + std::to_string(cell)); };
  ScanProgress progress(total, onCell);
  AddressTracker t(zone);
  TextReader in(path);
  std::string line;
  while (in.ReadLine(line)) {
    progress.Lines(1);
    if (line.size() > kLineBound) line.resize(kLineBound);
    NodeAddress a;
    if (t.Line(line, a) && q.Matches(a)) ev.push_back("match " + AddressText(a) + " " + line);
  }
  return ev;
}

std::vector<std::string> Scanned(const std::string& path, const AddressQuery& q, long zone, long long total,
                                 std::size_t block, long long& count) {
  std::vector<std::string> ev;
  ScanCallbacks cb;
  cb.onCell = [&](int cell, int percent) {
    EXPECT_EQ(percent, 2 * (cell + 1));
    ev.push_back("cell " + std::to_string(cell));
  };
  cb.onAddressMatch = [&](std::string_view line, const NodeAddress& a) {
    ev.push_back("match " + AddressText(a) + " " + std::string(line));
  };
  count = AddressScan(path, q, zone, total, cb, block);
  return ev;
}

TEST(AddressScan, FindsEveryFormInTheHandMadeList) {
  const std::string path = std::string(TWK_FIXTURES) + "/nodelists/NODELIST.358";
  struct Case {
    const char* query;
    std::vector<std::string> systems;
  };
  const Case cases[] = {
      {"1:100/12", {"Quiet_Harbor"}},
      {"100/12", {"Quiet_Harbor", "Third_Harbor"}},
      {"2:5020/1042", {"Node_Ten_42"}},
      {"1:100/13", {"Hidden_Cove"}},  // Pvt
      {"1:100/14", {"Sleepy_Bay"}},   // Hold
      {"1:100/15", {"Dark_Pier"}},    // Down
      {"1:100/20", {"East_Hub"}},
      {"1:100/0", {"East_Net"}},      // the host line itself
      {"1:10/0", {"Eastern_Region"}},
      {"2:2/0", {"South_Zone"}},
      {"1:1/7", {"Before_Zone"}},     // before the first Zone line: the default zone
      {"1:100/99", {}},               // the number in a comment is no node
      {"1:200/*", {"West_Net", "West_One"}},
      {"2:5020/*", {"Big_Net", "Big_Hub", "Node_Ten_42", "Other_Harbor"}},
      {"2:*", {"South_Zone", "Far_Region", "Big_Net", "Big_Hub", "Node_Ten_42", "Other_Harbor", "Same_Number_Net",
               "Third_Harbor"}},
      {"3:*", {}},
  };
  for (const Case& c : cases) {
    AddressQuery q;
    ASSERT_TRUE(ParseAddressQuery(c.query, q)) << c.query;
    std::vector<std::string> got;
    ScanCallbacks cb;
    cb.onAddressMatch = [&](std::string_view line, const NodeAddress&) { got.push_back(std::string(SplitNodeLine(line).system)); };
    EXPECT_EQ(AddressScan(path, q, 1, 0, cb), static_cast<long long>(c.systems.size())) << c.query;
    EXPECT_EQ(got, c.systems) << c.query;
  }
}

// Random lists with every kind of line, line end and long line, every
// query form, block sizes small and large: the same matches, cells and
// order as the reference.
TEST(AddressScan, AgreesWithTheReferenceLineByLine) {
  std::mt19937 rng(14);
  const char* kinds[] = {"Zone", "Region", "Host", "Hub", "Pvt", "Hold", "Down", "", "", "", "", "zone", "HOST",
                         "Point", ";S", ";"};
  const char* ends[] = {"\r\n", "\r\n", "\r\n", "\r", "\n"};
  testing::ScratchDir d;
  for (int round = 0; round < 30; ++round) {
    std::string list;
    const int lines = 1 + static_cast<int>(rng() % 400);
    for (int i = 0; i < lines; ++i) {
      const char* kind = kinds[rng() % 16];
      list += kind;
      list += "," + std::to_string(rng() % 4) + ",Sys" + std::to_string(i) + ",Loc,Op,555,300,CM";
      if (rng() % 150 == 0) list += std::string(kLineBound + rng() % 9000, 'x');
      if (i + 1 < lines || rng() % 2) list += ends[rng() % 5];
    }
    if (rng() % 3 == 0) list += "\x1a" "Zone,1,after,the,end\r\n";
    const std::string path = d.Write("NODELIST." + std::to_string(round), list);
    const long zone = 1 + static_cast<long>(rng() % 3);
    const long long total = rng() % 2 ? lines : rng() % 1000;
    for (const char* text : {"1:1/1", "2:3/0", "1/2", "3/3", "1:2/*", "2:0/*", "1:*", "3:*", "0:0/0"}) {
      AddressQuery q;
      ASSERT_TRUE(ParseAddressQuery(text, q));
      const std::vector<std::string> want = Reference(path, q, zone, total);
      for (std::size_t block : {16u, 100u, 4096u, 65536u}) {
        long long count = 0;
        const std::vector<std::string> got = Scanned(path, q, zone, total, block, count);
        ASSERT_EQ(got, want) << "round " << round << " query " << text << " block " << block;
        long long matches = 0;
        for (const std::string& e : want) matches += e.compare(0, 5, "match") == 0;
        EXPECT_EQ(count, matches);
      }
    }
  }
}

// An empty line is a line the progress bar counts, also where the scan
// passes over lines outside the nets asked for: right after a structure
// line, and as the first line of a block. The cells and matches come in
// the reference's order (with 100 lines in TWK.DAT a cell fills after
// every second line, so a line lost shows).
TEST(AddressScan, CountsTheEmptyLinesItPassesOver) {
  testing::ScratchDir d;
  int round = 0;
  for (const char* before : {"Host,6,Elsewhere", "Zone,2,Other", "Region,7,Far", ",3,Outside"}) {
    for (const char* end : {"\r\n", "\r", "\n"}) {
      for (int empties = 1; empties <= 3; ++empties) {
        std::string list = std::string(before) + end;
        for (int k = 0; k < empties; ++k) list += end;
        for (const char* line : {"Zone,1,One", "Host,101,A", ",1,B", ",2,C", ",3,D", "Host,9,E", "", ",4,F"})
          list += std::string(line) + end;
        const std::string path = d.Write("NODELIST." + std::to_string(round++), list);
        for (const char* text : {"1:101/*", "1:101/3", "1:9/4"}) {
          AddressQuery q;
          ASSERT_TRUE(ParseAddressQuery(text, q));
          const std::vector<std::string> want = Reference(path, q, 5, 100);
          for (std::size_t block : {std::size_t{1}, std::size_t{7}, std::size_t{100}, std::size_t{4096}, kSearchBlockSize}) {
            long long count = 0;
            ASSERT_EQ(Scanned(path, q, 5, 100, block, count), want)
                << "before " << before << ", " << empties << " empty lines, query " << text << " block " << block;
          }
        }
      }
    }
  }
}

// Byte 26 ends the list wherever it stands: at a line start, right after a
// CR, inside a structure line, inside a line of the net asked for. The
// scan reads runs that may hold one and must stop there.
TEST(AddressScan, AByte26AnywhereEndsTheListAsALineByLineReadingDoes) {
  std::mt19937 rng(26);
  const char* kinds[] = {"Zone", "Region", "Host", "Hub", "Pvt", "", "", "", ";S"};
  testing::ScratchDir d;
  for (int round = 0; round < 60; ++round) {
    std::string list;
    const int lines = 1 + static_cast<int>(rng() % 300);
    for (int i = 0; i < lines; ++i) {
      list += std::string(kinds[rng() % 9]) + "," + std::to_string(rng() % 3) + ",Sys" + std::to_string(i) +
              ",Loc,Op,555,300,CM";
      list += rng() % 4 ? "\r\n" : "\r";
    }
    std::size_t at = rng() % list.size();
    if (round % 3 == 1) at = list.find('\r', at) == std::string::npos ? at : list.find('\r', at) + 1;
    list.insert(at, "\x1a" "Zone,1,after,the,end\r\n,1,after,the,end\r\n");
    const std::string path = d.Write("NODELIST." + std::to_string(round), list);
    const long long total = lines;
    for (const char* text : {"1:1/1", "1:2/*", "1:*", "2:*", "1/0"}) {
      AddressQuery q;
      ASSERT_TRUE(ParseAddressQuery(text, q));
      const std::vector<std::string> want = Reference(path, q, 1, total);
      for (std::size_t block : {64u, 1000u, 4096u, 65536u}) {
        long long count = 0;
        ASSERT_EQ(Scanned(path, q, 1, total, block, count), want)
            << "round " << round << " query " << text << " block " << block;
      }
    }
  }
}

// The first line longer than the bound is told once, with its number, in
// a net the query asks for and outside one, in a run and carried between
// blocks.
TEST(AddressScan, TellsTheFirstLongLineByItsNumber) {
  std::mt19937 rng(8192);
  testing::ScratchDir d;
  for (int round = 0; round < 40; ++round) {
    std::string list;
    const int lines = 2 + static_cast<int>(rng() % 200);
    long long first = 0;
    for (int i = 0; i < lines; ++i) {
      std::string line = (rng() % 10 ? "," : "Host,") + std::to_string(rng() % 3) + ",Sys,Loc,Op,555,300,CM";
      if (rng() % 40 == 0) line += std::string(kLineBound - line.size() + (rng() % 3 ? 1 + rng() % 20000 : 0), 'x');
      if (!first && line.size() > kLineBound) first = i + 1;
      list += line + "\r\n";
    }
    const std::string path = d.Write("NODELIST." + std::to_string(round), list);
    for (const char* text : {"1:1/1", "1:*", "2:7/*"}) {
      AddressQuery q;
      ASSERT_TRUE(ParseAddressQuery(text, q));
      for (std::size_t block : {std::size_t{100}, std::size_t{5000}, std::size_t{4096}, std::size_t{65536}, kSearchBlockSize}) {
        long long told = 0;
        int times = 0;
        ScanCallbacks cb;
        cb.onLongLine = [&](long long line) {
          told = line;
          ++times;
        };
        AddressScan(path, q, 1, lines, cb, block);
        EXPECT_EQ(told, first) << "round " << round << " query " << text << " block " << block;
        EXPECT_EQ(times, first ? 1 : 0) << "round " << round << " query " << text << " block " << block;
      }
    }
  }
}

// The scan passes over what cannot change the query's matches: outside the
// zone asked for everything but the Zone lines, outside the net asked for
// the Region and Host lines of other nets. Lists that try it: the zone
// asked for twice, entries before any Zone line (the default zone), net
// lines that are and are not of the net asked for by the reading of a line
// (leading zeros, letter case, a number ended by the line end or a byte
// 26, a sixth digit, a longer keyword), every place in the sweep's rounds
// of 64 bytes (the padding line first), and CR LF, CR-only and LF-only
// line ends.
TEST(AddressScan, PassesOnlyLinesThatCannotChangeTheMatches) {
  const std::vector<std::string> lines = {
      ",1,Before_Any_Zone",  // the default zone's net
      "Host,5,Default_Net",
      ",1,Default_One",
      "Hub,5,Default_Hub",
      "Zone,2,Second_Zone",
      ",1,Zone_Two_One",
      "Region,20,A_Region",
      ",5,Region_Five",
      "Hold,5,A_Hold",
      "Host,50005,Five_Digits",
      ",1,In_50005",
      "Host,00005,Leading_Zeros",
      ",1,In_Five_Zeros",
      "Host,6",  // the number up to the line end
      ",1,In_Six",
      "HoSt,5",
      ",1,In_Five_Cased",
      "Hostel,5,Longer_Keyword",
      ",2,Not_In_Five",
      "Host,500050,Six_Digits",
      ",3,Still_In_Six",
      "Host,65541,Over_The_Top",
      ",4,Still_In_Six_Again",
      "Host,5x,Not_A_Number",
      ",5,Still_In_Six_Again",
      "REGION,0005",
      ",1,Region_Zeros_One",
      "Regions,6,Longer",
      ",2,Region_Zeros_Two",
      "host,6,Lower_Case",
      ",3,In_Lower_Six",
      "region,5,Lower_Case",
      ",3,In_Lower_Five",
      "Zone,3,Third_Zone",
      "Host,5,Three_Five",
      ",1,Three_Five_One",
      "zone,2,Zone_Two_Again",
      ",1,Again_One",
      "Host,5,Again_Five",
      ",1,Again_Five_One",
      "ZONE,0005,Zone_Five",
      ",1,Zone_Five_One",
      "Host,7",
      ",3,Seven_Three",
  };
  const char* queries[] = {"2:5/1", "5/1", "2:5/*", "2:*", "2:5/0", "1:5/1", "1:*", "3:5/1", "5:5/1",
                           "2:2/0", "2:6/*", "6/3", "5/0", "2:20/5", "7/3", "4:*"};
  testing::ScratchDir d;
  int file = 0;
  for (const char* end : {"\r\n", "\r", "\n"}) {
    for (std::size_t pad = 0; pad < 140; ++pad) {
      std::string list = pad ? ";" + std::string(pad - 1, 'p') + end : "";
      for (const std::string& line : lines) list += line + end;
      // The last line without a line end, or ended by a byte 26.
      if (pad % 3 == 1) list += "Host,5";
      if (pad % 3 == 2) list += "Host,5\x1a" ",1,After_The_End\r\n";
      const std::string path = d.Write("P" + std::to_string(file++), list);
      for (const long zone : {1L, 2L, 5L}) {
        for (const char* text : queries) {
          AddressQuery q;
          ASSERT_TRUE(ParseAddressQuery(text, q));
          const std::vector<std::string> want = Reference(path, q, zone, 50);
          for (std::size_t block : {16u, 100u, 4096u}) {
            long long count = 0;
            ASSERT_EQ(Scanned(path, q, zone, 50, block, count), want)
                << "query " << text << " default zone " << zone << " pad " << pad << " block " << block
                << " line ends " << (end[0] == '\n' ? "LF" : end[1] ? "CR LF" : "CR");
          }
        }
      }
    }
  }
}

// A Zone line that brings the scan into the zone asked for (or out of it)
// across the edge of a mapped window of 2 MiB, of a read block and of a
// smaller window, its line end split there too.
TEST(AddressScan, AZoneLineAcrossABlockEdgeIsSeen) {
  testing::ScratchDir d;
  struct Edge {
    std::size_t at, block;
  };
  const Edge edges[] = {{kSearchBlockSize, kSearchBlockSize}, {3 * 1000, 1000}, {2 * 4096, 4096}};
  const std::string filler = ",1,Filler_System,Somewhere,Some_Sysop,1-555-0100,9600,CM,XA\r\n";
  int file = 0;
  for (const Edge& e : edges) {
    // The Zone line starts at `start`: from the line end before it split
    // (start at + 1) to its own line end split (start at - 13).
    for (std::size_t start = e.at - 15; start <= e.at + 2; ++start) {
      std::string list = "Zone,1,First\r\nHost,9,Nine\r\n";
      while (list.size() + filler.size() + 3 <= start) list += filler;
      list += ";" + std::string(start - list.size() - 3, 'c') + "\r\n";
      list += "Zone,4,Fourth\r\nHost,9,Nine_Four\r\n,1,Four_Nine_One\r\nZone,5,Fifth\r\n,1,Five_Nine_One\r\n";
      ASSERT_EQ(list.find("Zone,4"), start);
      const std::string path = d.Write("E" + std::to_string(file++), list);
      for (const char* text : {"4:9/1", "4:*", "5:5/1", "9/1"}) {
        AddressQuery q;
        ASSERT_TRUE(ParseAddressQuery(text, q));
        const std::vector<std::string> want = Reference(path, q, 1, 0);
        long long count = 0;
        ASSERT_EQ(Scanned(path, q, 1, 0, e.block, count), want)
            << "query " << text << " edge " << e.at << " block " << e.block << " Zone line at " << start;
        EXPECT_FALSE(want.empty()) << text;
      }
    }
  }
}

TEST(AddressScan, ARunLeavesTheZoneAndNetEveryLineWould) {
  std::mt19937 rng(7);
  const char* kinds[] = {"Zone", "Region", "Host", "Hub", "", "", "region", "Hold", ";", "HUB", "H", "Z"};
  for (int round = 0; round < 300; ++round) {
    std::string text;
    AddressTracker want(1);
    const int lines = static_cast<int>(rng() % 40);
    for (int i = 0; i < lines; ++i) {
      const std::string line = std::string(kinds[rng() % 12]) + "," + std::to_string(rng() % 100) + ",S,L";
      want.Skip(line);
      text += line + (rng() % 4 ? "\r\n" : "\n");
    }
    RunAddresses got(1);
    got.Run(text);
    // The node of a passed line is never needed: the next entry sets its own.
    EXPECT_EQ(got.zone(), want.current().zone) << text;
    EXPECT_EQ(got.net(), want.current().net) << text;
  }
}

}  // namespace
}  // namespace twk

namespace twk {
namespace {

// The addresses of the text search's matches for needle in the list at
// path, as the address output takes them (from the runs given to onRun,
// the Zone lines either looked for in each run or told by the search's own
// pass through onZoneStart), against a line-by-line reading; the progress
// bar must move as the search alone moves it.
void ExpectAddressesOfMatchesAsLineByLine(const std::string& path, const char* needle, long long lines,
                                          std::initializer_list<std::size_t> blocks, const std::string& what) {
  std::vector<std::string> want;
  {
    AddressTracker t(1);
    TextReader in(path);
    std::string line;
    while (in.ReadLine(line)) {
      if (line.size() > kLineBound) line.resize(kLineBound);
      NodeAddress a;
      const bool entry = t.Line(line, a);
      std::string upper = line;
      for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      if (line[0] != ';' && upper.find(needle) != std::string::npos)
        want.push_back((entry ? AddressText(a) : "-") + " " + line);
    }
  }
  std::vector<std::string> plainCells;
  {
    ScanCallbacks cb;
    cb.onCell = [&](int cell, int) { plainCells.push_back("cell " + std::to_string(cell)); };
    cb.onMatch = [&](std::string_view) { plainCells.push_back("match"); };
    SearchScan(path, needle, lines, cb, 65536);
  }
  for (const bool told : {false, true}) {
    for (std::size_t block : blocks) {
      RunAddresses t(1);
      std::vector<std::string> got, cells;
      ScanCallbacks cb;
      cb.onCell = [&](int cell, int) { cells.push_back("cell " + std::to_string(cell)); };
      if (told) {
        cb.onRun = [&](std::string_view run) { t.Begin(run); };
        cb.onZoneStart = [&](std::size_t at) { t.ZoneStart(at); };
      } else {
        cb.onRun = [&](std::string_view run) { t.Run(run); };
      }
      cb.onMatch = [&](std::string_view line) {
        NodeAddress a;
        const bool entry = t.Line(line, a);
        got.push_back((entry ? AddressText(a) : "-") + " " + std::string(line));
        cells.push_back("match");
      };
      SearchScan(path, needle, lines, cb, block);
      const std::string where = what + " needle '" + needle + "' block " + std::to_string(block) +
                                (told ? " (Zone lines told)" : " (Zone lines looked for)");
      ASSERT_EQ(got, want) << where;
      ASSERT_EQ(cells, plainCells) << where;
    }
  }
}

// The text search gives every run it reads to onRun, so the address
// output gives each match the address a line-by-line reading gives it.
TEST(AddressScan, TheTextSearchPassesEveryOtherLineForTheAddresses) {
  std::mt19937 rng(41);
  const char* kinds[] = {"Zone", "Region", "Host", "Hub", "Pvt", "", "", "", ";S", "Down", "zone", "Zap"};
  const char* ends[] = {"\r\n", "\r\n", "\r", "\n"};
  testing::ScratchDir d;
  for (int round = 0; round < 40; ++round) {
    std::string list;
    const int lines = 1 + static_cast<int>(rng() % 300);
    for (int i = 0; i < lines; ++i) {
      list += std::string(kinds[rng() % 12]) + "," + std::to_string(rng() % 5) + ",Sys" + std::to_string(rng() % 7);
      if (rng() % 100 == 0) list += std::string(kLineBound, 'x') + "SYS3";
      list += ",Loc,Op,555,300,CM";
      if (i + 1 < lines || rng() % 2) list += ends[rng() % 4];
    }
    const std::string path = d.Write("L" + std::to_string(round), list);
    // The empty text is in every line, and is not searched 64 bytes at a time.
    for (const char* needle : {"SYS3", "HOST", ",1,", "CM", "ZONE", "Z", ""})
      ExpectAddressesOfMatchesAsLineByLine(path, needle, lines, {16u, 1000u, 4096u, 65536u},
                                           "round " + std::to_string(round));
  }
}

// A Zone line at every place in the search's rounds of 64 bytes and around
// the edge of a mapped window: first in the list, right after a match in
// the same round, and with the CR LF before it split between two windows.
TEST(AddressScan, AZoneLineAnywhereInTheSearchsRoundsGivesItsZone) {
  testing::ScratchDir d;
  const std::size_t pads[] = {0, 1, 2, 30, 31, 32, 33, 61, 62, 63, 64, 65, 126, 127, 128, 129, 4086, 4087,
                              4088, 4089, 4090, 4091, 4092, 4093, 4094, 4095, 4096, 8180, 8188, 8189, 8190};
  for (const std::size_t pad : pads) {
    for (const char* before : {"", "Zone,3,Z\r\n", ",9,Sys3\r\n"}) {
      std::string list = before;
      if (pad) list += "Host,4," + std::string(pad, 'y') + "\r\n";
      list += "Zone,7,Z,SYS3\r\n,5,Sys3,Zurich,Op_Name,555-1212,9600,CM,XA,V32B,V42B\rzone,8\n"
              ",1,Sys3,Elsewhere,Op_Name,555-1212,9600,CM,XA,V32B,V42B\rHost,6,X\r\n,2,Sys3\r\nZone,9,Z\r\n,3,Z\r\n";
      const std::string path = d.Write("Z" + std::to_string(pad), list);
      for (const char* needle : {"SYS3", "Y", ",5,", "Z"})
        ExpectAddressesOfMatchesAsLineByLine(path, needle, 11, {4096u, 1000u},
                                             "pad " + std::to_string(pad) + " before '" + before + "'");
    }
  }
}

}  // namespace
}  // namespace twk

namespace twk {
namespace {

// The address output of the text search's matches (RunAddresses::Entry,
// which cuts each line into its fields once for the address and the
// columns, and copies a node's digits from the line) against the plain
// format-4 entry of the address a line-by-line reading gives. The lines are
// asked for in several patterns (every line, every other, only the last
// ones, lines right after a structure line) across two runs split at every
// line, so the net of a match comes from its own run or the run before.
// Each run lies in a buffer of its own size, so that a read past a line at
// the run's end is a fault the sanitizer build sees.
TEST(AddressScan, TheAddressEntryOfAMatchIsTheEntryOfItsAddress) {
  const std::vector<std::string> lists[] = {
      {"Zone,2,Z,Loc,Op,555", ",012,Leading_Zero,Loc,Op,1-555", ",0,Node_Zero,Loc,Op,555", ",00,Two_Zeros,L,O,5",
       ",7,Short_Line", ",65535,Top,L,O,5", ",65536,Too_High,L,O,5", ",123456,Six_Digits,L,O,5", ",12"},
      {"Host,5,Host_Line,Loc,Op,555,9600,CM", ",1,After_Host,Loc,Op,555,9600,CM",
       "Hub,0100,Hub_Zero,Loc,Op,555", "Hub,100,Hub_Line,Loc,Op,555", "Pvt,7,Private,Loc,Op,-Unpublished-",
       "Region,10,Region_Line,Loc,Op,555", ",3", "Down,3", "Hold,4,", ";S comment,5,x",
       // six commas: the phone number ends at the sixth, before or after 16 bytes
       ",5,S,L,O,555,", ",6,A_System_Name_Here,Location,Sysop,1-555-0000,", ",7,S,L,O,5,9600,CM"},
      {"Zone,3,Z", "Host,108,H", ",1,A_System_Name_Of_Many_Letters_Here,A_Long_Location_Name_X,Sysop_Name_Long_Too,"
                                "1-555-555-5555,9600",
       "zone,4,lower", "HOST,9,upper", ",9a,Not_A_Number,L,O,5", ",,Empty_Node,L,O,5", "", "Host,65535,H",
       ",42"},
  };
  for (const std::vector<std::string>& lines : lists) {
    std::vector<std::string> want;
    {
      AddressTracker t(1);
      for (const std::string& line : lines) {
        NodeAddress a;
        std::string entry;
        FormatEntry(entry, (t.Line(line, a) ? AddressText(a) : "") + "," + line, '4');
        want.push_back(entry);
      }
    }
    const std::size_t count = lines.size();
    for (std::size_t split = 0; split <= count; ++split) {
      for (int pattern = 0; pattern < 4; ++pattern) {
        auto asked = [&](std::size_t i) {
          switch (pattern) {
            case 0:
              return true;
            case 1:
              return i % 2 == 1;
            case 2:
              return i + 3 >= count;
            default:
              return i > 0 && !lines[i - 1].empty() && lines[i - 1][0] != ',';
          }
        };
        RunAddresses t(1);
        std::string where = "split " + std::to_string(split) + " pattern " + std::to_string(pattern);
        for (const auto& [from, to] : {std::pair<std::size_t, std::size_t>{0, split}, {split, count}}) {
          if (from == to) continue;
          std::string text;
          std::vector<std::size_t> starts;
          for (std::size_t i = from; i < to; ++i) {
            starts.push_back(text.size());
            text += lines[i] + "\r\n";
          }
          std::unique_ptr<char[]> run(new char[text.size()]);
          std::memcpy(run.get(), text.data(), text.size());
          t.Run(std::string_view(run.get(), text.size()));
          for (std::size_t i = from; i < to; ++i) {
            if (!asked(i)) continue;
            std::string got(MaxAddressEntrySize(lines[i].size()) + kAddressEntryScratch, '?');
            char* end = t.Entry(&got[0], std::string_view(run.get() + starts[i - from], lines[i].size()));
            got.resize(static_cast<std::size_t>(end - got.data()));
            EXPECT_EQ(got, want[i]) << where << " line '" << lines[i] << "'";
          }
        }
      }
    }
  }
}

}  // namespace
}  // namespace twk

namespace twk {
namespace {

// Numbers in addresses are 0 to 65535: a Zone, Region, Host or node line
// whose number is larger (or of more than five digits) is no structure line
// and no entry, on every path alike, and never a number taken modulo 65536.
// Each case puts one such line between two entries of 2:7; the expected
// addresses are written out, and every query (including the ones a wrapped
// number would answer) must find exactly the entries they match.
TEST(AddressScan, NumbersAbove65535AreNoAddressOnEveryPath) {
  struct Case {
    const char* line;
    const char* address;  // of the line itself, "" for none
    const char* after;    // of the entry ",1,After" that follows it
  };
  const Case cases[] = {
      {"Zone,65535,Top", "65535:65535/0", "65535:65535/1"},
      {"Zone,65536,Bad", "", "2:7/1"},
      {"Zone,65537,Bad", "", "2:7/1"},
      {"Zone,99999,Bad", "", "2:7/1"},
      {"Zone,100000,Bad", "", "2:7/1"},
      {"Region,65535,Top", "2:65535/0", "2:65535/1"},
      {"Region,65536,Bad", "", "2:7/1"},
      {"Region,65537,Bad", "", "2:7/1"},
      {"Region,99999,Bad", "", "2:7/1"},
      {"Region,100000,Bad", "", "2:7/1"},
      {"Host,65535,Top", "2:65535/0", "2:65535/1"},
      {"Host,65536,Bad", "", "2:7/1"},
      {"Host,65537,Bad", "", "2:7/1"},
      {"Host,99999,Bad", "", "2:7/1"},
      {"Host,100000,Bad", "", "2:7/1"},
      {",65535,Top", "2:7/65535", "2:7/1"},
      {",65536,Bad", "", "2:7/1"},
      {",65537,Bad", "", "2:7/1"},
      {",99999,Bad", "", "2:7/1"},
      {",100000,Bad", "", "2:7/1"},
      {"Hub,65537,Bad", "", "2:7/1"},
      {"Zone,65537", "", "2:7/1"},  // the number at the line's end
  };
  const char* queries[] = {"2:*",     "2:7/*",   "2:7/1",     "2:7/0",   "1:*",     "0:*",       "1:1/*",
                           "0:0/*",   "1:1/1",   "1/1",       "0/1",     "2:1/*",   "2:0/*",     "2:1/0",
                           "2:7/65535", "2:7/34463", "34463:*", "2:34463/*", "65535:*", "2:65535/*", "2:34464/*",
                           "34464:*", "2:7/34464", "34464/1", "65535/1"};
  testing::ScratchDir d;
  int round = 0;
  for (const Case& c : cases) {
    const std::vector<std::string> lines = {"Zone,2,Z", "Host,7,H", ",1,Before", c.line, ",1,After"};
    const std::vector<std::string> want = {"2:2/0", "2:7/0", "2:7/1", c.address, c.after};
    std::string text;
    for (const std::string& l : lines) text += l + "\r\n";
    const std::string what = std::string("line '") + c.line + "'";

    // The line-by-line tracker.
    {
      AddressTracker t(1);
      for (std::size_t i = 0; i < lines.size(); ++i) {
        NodeAddress a;
        EXPECT_EQ(t.Line(lines[i], a) ? AddressText(a) : "", want[i]) << what << " line " << i;
      }
    }
    // The search by address, for every query.
    const std::string path = d.Write("N" + std::to_string(round++), text);
    for (const char* query : queries) {
      AddressQuery q;
      ASSERT_TRUE(ParseAddressQuery(query, q)) << query;
      std::vector<std::string> expected, got;
      for (std::size_t i = 0; i < lines.size(); ++i) {
        AddressQuery one;
        if (want[i].empty() || !ParseAddressQuery(want[i], one)) continue;
        if (q.Matches(NodeAddress{one.zone, one.net, one.node})) expected.push_back(want[i] + " " + lines[i]);
      }
      for (std::size_t block : {16u, 4096u}) {
        got.clear();
        ScanCallbacks cb;
        cb.onAddressMatch = [&](std::string_view line, const NodeAddress& a) {
          got.push_back(AddressText(a) + " " + std::string(line));
        };
        AddressScan(path, q, 1, 0, cb, block);
        EXPECT_EQ(got, expected) << what << " query " << query << " block " << block;
      }
    }
    // The text search's matches, their Zone lines looked for in the run or
    // told, and the address output of every line.
    for (const bool told : {false, true}) {
      RunAddresses r(1);
      if (told) {
        r.Begin(text);
        for (std::size_t k = 0, at = 0; k < lines.size(); at += lines[k].size() + 2, ++k)
          if (lines[k][0] == 'Z' || lines[k][0] == 'z') r.ZoneStart(at);
      } else {
        r.Run(text);
      }
      for (std::size_t k = 0, at = 0; k < lines.size(); at += lines[k].size() + 2, ++k) {
        NodeAddress a;
        const std::string_view line(text.data() + at, lines[k].size());
        EXPECT_EQ(r.Line(line, a) ? AddressText(a) : "", want[k]) << what << " line " << k << " told " << told;
      }
      RunAddresses e(1);
      e.Run(text);
      for (std::size_t k = 0, at = 0; k < lines.size(); at += lines[k].size() + 2, ++k) {
        std::string entry, expected;
        entry.resize(MaxAddressEntrySize(lines[k].size()) + kAddressEntryScratch);
        entry.resize(static_cast<std::size_t>(e.Entry(&entry[0], std::string_view(text.data() + at, lines[k].size())) -
                                              entry.data()));
        FormatEntry(expected, want[k] + "," + lines[k], '4');
        EXPECT_EQ(entry, expected) << what << " line " << k;
      }
    }
  }
}

}  // namespace
}  // namespace twk
