// The line counter and the search scan: line-end rules, the progress bar,
// matching, and agreement with a plain line-by-line reading at every block
// size.
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/nodelist/nodelist.h"
#include "doorkit/textio.h"
#include "tests/support/reference_lines.h"
#include "tests/support/reference_scan.h"
#include "tests/support/scratch_dir.h"

namespace twk {
namespace {

using testing::ScratchDir;

const std::size_t kBlocks[] = {1, 2, 3, 5, 16, 17, 64, kScanBlockSize};

struct LineCase {
  const char* name;
  std::string bytes;
  long long lines;
};

const std::vector<LineCase>& LineCases() {
  static const std::vector<LineCase> cases = {
      {"empty file", "", 0},
      {"one line without end", "abc", 1},
      {"CR LF", "a\r\nb\r\n", 2},
      {"last line without end", "a\r\nb\r\nc", 3},
      {"CR only", "a\rb\rc\r", 3},
      {"LF only", "a\nb\nc\n", 3},
      {"empty lines", "\r\n\r\n\n\r", 4},
      {"CR CR LF is two", "\r\r\n", 2},
      {"LF CR is two", "\n\r", 2},
      {"Ctrl-Z ends the file", "a\r\nb\r\n\x1a" "c\r\nd\r\n", 2},
      {"Ctrl-Z inside a line", "a\r\nbb\x1a\r\n", 2},
      {"Ctrl-Z first", "\x1a" "a\r\n", 0},
      {"Ctrl-Z after CR", "a\r\x1a\n", 1},
  };
  return cases;
}

TEST(NodelistCountLines, LineEndRulesAtEveryBlockSize) {
  ScratchDir d;
  for (const LineCase& c : LineCases()) {
    std::string path = d.Write("list", c.bytes);
    for (std::size_t block : kBlocks) {
      EXPECT_EQ(CountLines(path, {}, block), c.lines) << c.name << " block " << block;
      std::vector<long long> seen;
      EXPECT_EQ(CountLines(path, [&](long long n) { seen.push_back(n); }, block), c.lines)
          << c.name << " block " << block;
      std::vector<long long> want;
      for (long long i = 1; i <= c.lines; ++i) want.push_back(i);
      EXPECT_EQ(seen, want) << c.name << " block " << block;
      std::vector<long long> blocks;
      EXPECT_EQ(CountLinesByBlock(path, [&](long long n) { blocks.push_back(n); }, block), c.lines)
          << c.name << " block " << block;
      for (std::size_t i = 1; i < blocks.size(); ++i) EXPECT_LE(blocks[i - 1], blocks[i]) << c.name;
      if (!blocks.empty()) {
        EXPECT_LE(blocks.back(), c.lines) << c.name << " block " << block;
      }
    }
  }
}

TEST(NodelistCountLines, MissingFileIsFatal) {
  ScratchDir d;
  EXPECT_THROW(CountLines(d / "NODELIST.001"), FatalError);
}

using Event = testing::ScanEvent;

// The scan as ReferenceScan has it, over the lines of the file at path.
std::vector<Event> Reference(const std::string& path, const std::string& needle, long long total,
                             long long* longLine = nullptr) {
  std::ifstream in(path, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return testing::ReferenceScan(testing::ReferenceLines(bytes), needle, total, longLine);
}

// longLine, when given, gets the number onLongLine was called with (0: no
// call; a second call fails the test).
std::vector<Event> Scan(const std::string& path, const std::string& needle, long long total,
                        std::size_t block = kScanBlockSize, long long* matches = nullptr,
                        long long* longLine = nullptr) {
  std::vector<Event> events;
  ScanCallbacks cb;
  long long told = 0;
  cb.onCell = [&](int cell, int percent) { events.push_back({true, cell, percent, ""}); };
  cb.onMatch = [&](std::string_view line) { events.push_back({false, 0, 0, std::string(line)}); };
  cb.onLongLine = [&](long long line) {
    EXPECT_EQ(told, 0) << "a second long line was reported: " << line;
    told = line;
  };
  long long n = SearchScan(path, needle, total, cb, block);
  if (matches) *matches = n;
  if (longLine) *longLine = told;
  return events;
}

std::vector<int> CellLines(const std::string& path, long long total) {
  // Every line matches "L"; the cells are placed by the lines around them.
  std::vector<int> after;
  int lastLine = 0;
  ScanCallbacks cb;
  cb.onMatch = [&](std::string_view line) { lastLine = std::stoi(std::string(line.substr(1))); };
  cb.onCell = [&](int cell, int percent) {
    EXPECT_EQ(cell, static_cast<int>(after.size()));
    EXPECT_EQ(percent, 2 * (cell + 1));
    after.push_back(lastLine + 1);  // the line being read when the cell fills
  };
  SearchScan(path, "L", total, cb);
  return after;
}

std::string NumberedLines(int n) {
  std::string s;
  for (int i = 1; i <= n; ++i) s += "L" + std::to_string(i) + "\r\n";
  return s;
}

std::vector<int> Every(int first, int step, int count) {
  std::vector<int> v;
  for (int i = 0; i < count; ++i) v.push_back(first + i * step);
  return v;
}

TEST(NodelistSearchProgress, CellsFillRightAfterEachThreshold) {
  ScratchDir d;
  struct Case {
    const char* name;
    int fileLines;
    long long total;
    std::vector<int> cellsAfterLine;
  } cases[] = {
      // step 20: after lines 19, 39, ..., 999; the 50th shows 100 percent
      {"1000 lines", 1000, 1000, Every(19, 20, 50)},
      // step 2: the bar is full after line 99 although lines remain
      {"120 lines", 120, 120, Every(1, 2, 50)},
      {"fewer than 50", 49, 49, {}},
      // a step of 1 gives a threshold the counter (2 after the first line)
      // never meets, so no cell fills
      {"step of one", 75, 75, {}},
      // TWK.DAT older than the list: the bar fills early and stops at 50 cells
      {"list grew", 1000, 500, Every(9, 10, 50)},
      // or ends short of 100 percent
      {"list shrank", 500, 1000, Every(19, 20, 25)},
      {"no count", 1000, 0, {}},
      {"negative count", 1000, -500, {}},
  };
  for (const Case& c : cases) {
    std::string path = d.Write("NODELIST.001", NumberedLines(c.fileLines));
    EXPECT_EQ(CellLines(path, c.total), c.cellsAfterLine) << c.name;
  }
}

// A 16-bit step would overflow here (1.7 million / 50 = 34000).
TEST(NodelistSearchProgress, LargeCountsKeepTheirStep) {
  ScratchDir d;
  const int lines = 1700000;
  std::string bytes;
  bytes.reserve(lines * 2);
  for (int i = 0; i < lines; ++i) bytes += "x\n";
  std::string path = d.Write("NODELIST.001", bytes);
  std::vector<int> cells;
  ScanCallbacks cb;
  cb.onCell = [&](int cell, int percent) {
    cells.push_back(cell);
    EXPECT_EQ(percent, 2 * (cell + 1));
  };
  EXPECT_EQ(SearchScan(path, "ZZ", lines, cb), 0);
  EXPECT_EQ(cells.size(), 50u);
  EXPECT_EQ(CountLines(path), lines);
}

TEST(NodelistSearch, MatchingRules) {
  ScratchDir d;
  struct Case {
    const char* name;
    std::string list;
    std::string needle;
    std::vector<std::string> want;
  } cases[] = {
      {"case of a-z ignored", ",1,Quiet_Harbor,x\r\n,2,QUIET_harbor,y\r\n,3,Loud,z\r\n", "QUIET_HARBOR",
       {",1,Quiet_Harbor,x", ",2,QUIET_harbor,y"}},
      {"lower-case needle folds too", ",1,Quiet\r\n", "quiet", {",1,Quiet"}},
      {"blank does not match underscore", ",1,X,Y,Ann_Lee,555\r\n", "ANN LEE", {}},
      {"across commas", ",1,Mill,Town_ME\r\n", "MILL,TOWN", {",1,Mill,Town_ME"}},
      {"comments never match", ";S Host notes\r\nHost,5,X\r\n;HOST\r\n", "HOST", {"Host,5,X"}},
      {"HOST anywhere", "Host,1,A\r\n,2,Ghost_Town\r\n,3,Other\r\n", "HOST", {"Host,1,A", ",2,Ghost_Town"}},
      {"bytes from 128 up exactly", ",1,Caf\x82\r\n,2,CAF\x90\r\n,3,caf\x90\r\n", "CAF\x90",
       {",2,CAF\x90", ",3,caf\x90"}},
      {"only letters fold", ",1,{a}\r\n,2,[A]\r\n,3,[a]\r\n", "[A]", {",2,[A]", ",3,[a]"}},
      {"one entry per line", ",1,ABABAB\r\n", "AB", {",1,ABABAB"}},
      {"nothing after Ctrl-Z", ",1,AB\r\n\x1a,2,AB\r\n", "AB", {",1,AB"}},
      {"last line without end", ",1,AB\r\n,2,AB", "AB", {",1,AB", ",2,AB"}},
      {"LF and CR ends", ",1,AB\n,2,xx\r,3,AB\r", "AB", {",1,AB", ",3,AB"}},
      {"needle at line start and end", "AB,1\r\n,2,AB\r\nA\r\nB\r\n", "AB", {"AB,1", ",2,AB"}},
      {"needle longer than lines", "AB\r\nABC\r\n", "ABCD", {}},
      {"a line end never matches", "A\r\nB\r\n", "A\r\nB", {}},
      {"an empty text takes every line, none after Ctrl-Z", ",1\r\n\n,2\r\x1amore\r\n", "", {",1", "", ",2"}},
  };
  for (const Case& c : cases) {
    std::string path = d.Write("NODELIST.001", c.list);
    for (std::size_t block : kBlocks) {
      std::vector<std::string> got;
      ScanCallbacks cb;
      cb.onMatch = [&](std::string_view line) { got.emplace_back(line); };
      long long n = SearchScan(path, c.needle, 0, cb, block);
      EXPECT_EQ(got, c.want) << c.name << " block " << block;
      EXPECT_EQ(n, static_cast<long long>(c.want.size())) << c.name << " block " << block;
    }
  }
}

TEST(NodelistSearch, CountsPast32767) {
  ScratchDir d;
  std::string bytes;
  for (int i = 0; i < 40000; ++i) bytes += ",1,Net_Host\r\n;comment Net\r\n";
  std::string path = d.Write("NODELIST.001", bytes);
  long long seen = 0;
  ScanCallbacks cb;
  cb.onMatch = [&](std::string_view) { ++seen; };
  EXPECT_EQ(SearchScan(path, "NET", 80000, cb), 40000);
  EXPECT_EQ(seen, 40000);
}

// A line longer than the bound is matched and written up to it, the rest
// skipped to its end; it counts as one line, and the first one is reported.
TEST(NodelistSearch, LongLinesAreCutAtTheBound) {
  ScratchDir d;
  const std::size_t B = kLineBound;
  const std::string x(B, 'x');
  struct Case {
    const char* name;
    std::string list;
    std::vector<std::string> want;  // matches for NEEDLE
    long long longLine;             // the line reported, 0 for none
  } cases[] = {
      {"exactly the bound", std::string(B - 6, 'x') + "NEEDLE\r\n,2\r\n", {std::string(B - 6, 'x') + "NEEDLE"}, 0},
      {"needle past the bound", std::string(B - 5, 'x') + "NEEDLE\r\n,2,NEEDLE\r\n", {",2,NEEDLE"}, 1},
      {"needle inside the bound", ",1,NEEDLE" + x + "\r\n", {(",1,NEEDLE" + x).substr(0, B)}, 1},
      {"the first long line is the one told", ",0\r\n,1\n" + x + "y\r" + x + "NEEDLE\r\n", {}, 3},
      {"longer than a block", ",0,a\r\n,1," + std::string(3 * kScanBlockSize, 'x') + "NEEDLE\r\n,2,NEEDLE\r\n",
       {",2,NEEDLE"}, 2},
      {"a comment", ";" + x + "\r\nNEEDLE\r\n", {"NEEDLE"}, 1},
      {"last line without an end", ",1\r\nNEEDLE" + std::string(100000, 'x'), {("NEEDLE" + x).substr(0, B)}, 2},
      {"Ctrl-Z in the long part", "NEEDLE" + x + "\x1a,2,NEEDLE\r\n", {("NEEDLE" + x).substr(0, B)}, 1},
      {"CR LF after it", "NEEDLE" + std::string(200000, 'x') + "\r\n\r\n,3,NEEDLE",
       {("NEEDLE" + x).substr(0, B), ",3,NEEDLE"}, 1},
  };
  for (const Case& c : cases) {
    std::string path = d.Write("NODELIST.001", c.list);
    std::vector<Event> want;
    for (const std::string& m : c.want) want.push_back({false, 0, 0, m});
    // Every line still counts once: with a step of 2 a cell fills after
    // every other line, as a line-by-line reading has them.
    const std::vector<Event> withCells = Reference(path, "NEEDLE", 100);
    for (std::size_t block : {std::size_t{7}, std::size_t{4096}, B - 1, B + 1, kScanBlockSize}) {
      long long told = -1;
      EXPECT_EQ(Scan(path, "NEEDLE", 0, block, nullptr, &told), want) << c.name << " block " << block;
      EXPECT_EQ(told, c.longLine) << c.name << " block " << block;
      EXPECT_EQ(Scan(path, "NEEDLE", 100, block), withCells) << c.name << " block " << block;
    }
  }
}

// The scan hands back after every block, whatever the lines are like, so a
// list without a line end can be left.
TEST(NodelistSearch, AfterEveryBlockEvenInsideALine) {
  ScratchDir d;
  const std::size_t size = 1 << 20;
  std::string path = d.Write("NODELIST.001", std::string(size, '\0'));
  for (std::size_t block : {std::size_t{4096}, kScanBlockSize}) {
    std::size_t calls = 0;
    ScanCallbacks cb;
    cb.afterBlock = [&] { ++calls; };
    EXPECT_EQ(SearchScan(path, "AB", 0, cb, block), 0);
    EXPECT_EQ(calls, size / block + 1) << block;  // and once for the end of the file
    struct Stop {};
    cb.afterBlock = [&] { throw Stop{}; };
    EXPECT_THROW(SearchScan(path, "AB", 0, cb, block), Stop);
  }
}

TEST(NodelistSearch, MissingFileIsFatal) {
  ScratchDir d;
  EXPECT_THROW(SearchScan(d / "NODELIST.001", "AB", 0, {}), FatalError);
}

// Random lists of few distinct bytes make every boundary case come up: hits
// that straddle blocks, CR LF split by a block end, comments, Ctrl-Z.
TEST(NodelistSearch, AgreesWithLineByLineReading) {
  ScratchDir d;
  std::mt19937 rng(358);
  const char alphabet[] = {'a', 'A', 'b', 'B', ';', ',', '\r', '\n', '\r', '\n', 'x', '\x82'};
  const char* needles[] = {"AB", "ABA", "B", "A;B", "BBB", "A,\x82", "XA"};
  for (int round = 0; round < 300; ++round) {
    std::size_t len = rng() % 400;
    std::string bytes;
    for (std::size_t i = 0; i < len; ++i) bytes += alphabet[rng() % sizeof alphabet];
    if (round % 10 == 0 && len > 0) bytes[rng() % len] = '\x1a';
    std::string path = d.Write("NODELIST.001", bytes);
    long long total = 50 + static_cast<long long>(rng() % 300);
    for (const char* needle : needles) {
      std::vector<Event> want = Reference(path, needle, total);
      long long wantMatches = 0;
      for (const Event& e : want) wantMatches += !e.cell;
      for (std::size_t block : kBlocks) {
        long long matches = -1;
        ASSERT_EQ(Scan(path, needle, total, block, &matches), want)
            << "round " << round << " needle " << needle << " block " << block;
        ASSERT_EQ(matches, wantMatches);
      }
      long long lines = 0;
      {
        TextReader in(path);
        std::string line;
        while (in.ReadLine(line)) ++lines;
      }
      // Small blocks, and blocks that hold whole rounds of the wide counter.
      for (std::size_t block : {static_cast<std::size_t>(1 + rng() % 20), static_cast<std::size_t>(64 + rng() % 200),
                                kScanBlockSize})
        ASSERT_EQ(CountLines(path, {}, block), lines) << "round " << round << " block " << block;
    }
  }
}

// Lines around the bound and far beyond it, at block sizes around it: the
// cut lines agree with a line-by-line reading cut at the bound, and the
// first long line is the one reported.
TEST(NodelistSearch, LongLinesAgreeWithLineByLineReading) {
  ScratchDir d;
  std::mt19937 rng(1024);
  // Mostly x, so that a needle is rare and where it stands matters.
  std::string alphabet(400, 'x');
  alphabet += "aAbB;";
  const char* ends[] = {"\r\n", "\r", "\n", "\r\n"};
  const std::size_t B = kLineBound;
  for (int round = 0; round < 40; ++round) {
    std::string bytes;
    const int lines = 1 + static_cast<int>(rng() % 12);
    for (int i = 0; i < lines; ++i) {
      std::size_t len = rng() % 4 == 0 ? rng() % 200 : B - 3 + rng() % 7;
      if (rng() % 10 == 0) len = B + rng() % (3 * kScanBlockSize);
      std::string line;
      for (std::size_t k = 0; k < len; ++k) line += alphabet[rng() % alphabet.size()];
      // A needle near the bound: just inside, across it, just past it.
      if (len > B + 8) line.replace(B - 5 + rng() % 8, 3, "ABA");
      bytes += line + ends[rng() % 4];
    }
    if (round % 3 == 0) bytes.resize(bytes.size() - 1 - rng() % 3);  // no end at the end
    std::string path = d.Write("NODELIST.001", bytes);
    const long long total = 50 + static_cast<long long>(rng() % 30);
    for (const char* needle : {"ABA", "AB", "XB"}) {
      long long wantLong = 0;
      const std::vector<Event> want = Reference(path, needle, total, &wantLong);
      for (std::size_t block : {std::size_t{1000}, B - 1, B, B + 7, kScanBlockSize}) {
        long long gotLong = 0;
        ASSERT_EQ(Scan(path, needle, total, block, nullptr, &gotLong), want)
            << "round " << round << " needle " << needle << " block " << block;
        ASSERT_EQ(gotLong, wantLong) << "round " << round << " block " << block;
      }
    }
  }
}

// Lists shaped like real ones, long enough for the wide pass: lines of tens
// to hundreds of bytes, a rare needle in either case, comments, lines at and
// far past the bound, mixed line ends, a byte 26 anywhere (mid-block, inside
// a line, right after a CR), no end at the end; block sizes that put block
// edges everywhere, so that CR LF and the needle are split by them. The
// same scan handing its runs to onRun (the address output's way) must agree
// too, each match's line inside the last run handed over.
TEST(NodelistSearch, WidePassAgreesWithLineByLineReading) {
  ScratchDir d;
  std::mt19937 rng(26);
  const char* ends[] = {"\r\n", "\r\n", "\r\n", "\r", "\n"};
  const char* pieces[] = {"quiet", "QUIET", "Quiet_", "qu", "ie", "t", "Q", "Qt"};
  for (int round = 0; round < 60; ++round) {
    std::string bytes;
    const int lines = 20 + static_cast<int>(rng() % 2000);
    for (int i = 0; i < lines; ++i) {
      std::size_t len = 20 + rng() % 160;
      if (rng() % 200 == 0) len = kLineBound - 2 + rng() % 5;
      if (rng() % 400 == 0) len = kLineBound + rng() % 30000;
      std::string line = rng() % 20 == 0 ? ";" : ",";
      while (line.size() < len) {
        if (rng() % 60 == 0) line += pieces[rng() % 8];
        else line += static_cast<char>("xyz,0123 _-"[rng() % 11]);
      }
      bytes += line + ends[rng() % 5];
    }
    if (round % 4 == 1) bytes.resize(bytes.size() - 1 - rng() % 3);  // no end at the end
    if (round % 3 == 0) bytes[rng() % bytes.size()] = '\x1a';
    if (round % 7 == 0) bytes.insert(bytes.find('\r') + 1, "\x1a");
    const std::string path = d.Write("NODELIST.001", bytes);
    const long long total = 50 + static_cast<long long>(rng() % 3000);
    for (const char* needle : {"QUIET", "QT", "Q", "UIE"}) {
      long long wantLong = 0;
      const std::vector<Event> want = Reference(path, needle, total, &wantLong);
      // Read blocks of any size, and mapped windows (whole pages).
      for (std::size_t block : {static_cast<std::size_t>(64 + rng() % 300), static_cast<std::size_t>(4000 + rng() % 9000),
                                static_cast<std::size_t>(60000 + rng() % 80000), std::size_t{4096},
                                std::size_t{4096} * (2 + rng() % 6), kScanBlockSize, kSearchBlockSize}) {
        long long gotLong = 0;
        ASSERT_EQ(Scan(path, needle, total, block, nullptr, &gotLong), want)
            << "round " << round << " needle " << needle << " block " << block;
        ASSERT_EQ(gotLong, wantLong) << "round " << round << " needle " << needle << " block " << block;

        std::vector<Event> got;
        long long told = 0;
        ScanCallbacks cb;
        cb.onCell = [&](int cell, int percent) { got.push_back({true, cell, percent, ""}); };
        std::string_view run;
        cb.onRun = [&](std::string_view r) { run = r; };
        cb.onMatch = [&](std::string_view line) {
          ASSERT_TRUE(line.data() >= run.data() && line.data() + line.size() <= run.data() + run.size());
          got.push_back({false, 0, 0, std::string(line)});
        };
        cb.onLongLine = [&](long long line) { told = told ? told : line; };
        SearchScan(path, needle, total, cb, block);
        ASSERT_EQ(got, want) << "onRun, round " << round << " needle " << needle << " block " << block;
        ASSERT_EQ(told, wantLong) << "onRun, round " << round << " needle " << needle << " block " << block;
      }
    }
  }
}

// A list cut short while it is searched (a SysOp copying a new list over
// it) ends where it was cut, whether it is read or mapped: no crash, and the
// lines before the cut are searched as always.
TEST(NodelistSearch, AListCutShortDuringTheSearchEndsThere) {
  ScratchDir d;
  std::string bytes;
  for (int i = 0; bytes.size() < 40000; ++i) bytes += ",N" + std::to_string(i) + (i % 7 ? ",x\r\n" : ",AB\r\n");
  const std::size_t cut = 3 * 4096;
  const std::string prefix = d.Write("PREFIX.001", bytes.substr(0, cut));
  const std::vector<Event> want = Reference(prefix, "AB", 400);
  for (std::size_t block : {std::size_t{4096}, std::size_t{1000}, kSearchBlockSize}) {
    const std::string path = d.Write("NODELIST.001", bytes);
    std::vector<Event> got;
    ScanCallbacks cb;
    cb.onCell = [&](int cell, int percent) { got.push_back({true, cell, percent, ""}); };
    cb.onMatch = [&](std::string_view line) {
      if (got.empty()) {
        ASSERT_EQ(::truncate(path.c_str(), static_cast<off_t>(cut)), 0);
      }
      got.push_back({false, 0, 0, std::string(line)});
    };
    SearchScan(path, "AB", 400, cb, block);  // the largest maps the whole list before the cut
    EXPECT_EQ(got, want) << "block " << block;
  }
}

}  // namespace
}  // namespace twk
