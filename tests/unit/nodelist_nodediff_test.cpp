// The node list's CRC-16 and the application of node diffs.
#include <algorithm>
#include <fstream>
#include <random>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/nodelist/nodediff.h"
#include "app/nodelist/wide_loops.h"
#include "doorkit/textio.h"
#include "tests/support/scratch_dir.h"
#include "update/incoming.h"

namespace twk {
namespace {

// Reads in binary so that CR LF and byte 26 reach the tests unchanged. A file that cannot be
// opened gives an empty string, so a missing fixture shows up only in the checks that use it.
std::string Fixture(const std::string& name) {
  std::ifstream in(std::string(TWK_FIXTURES) + "/nodelists/" + name, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(Crc16, HasTheXmodemCheckValueAndCarriesOn) {
  EXPECT_EQ(Crc16("123456789", 9), 0x31C3);
  EXPECT_EQ(Crc16("", 0), 0);
  // The CRC of the first five digits goes in as the starting value, so a text fed in pieces must
  // give the same result as one run over it.
  EXPECT_EQ(Crc16("6789", 4, Crc16("12345", 5)), 0x31C3);
}

// One bit at a time, as the polynomial's definition reads.
std::uint16_t BitwiseCrc(const std::string& bytes, std::uint16_t crc) {
  for (unsigned char b : bytes) {
    crc = static_cast<std::uint16_t>(crc ^ (b << 8));
    for (int k = 0; k < 8; ++k) crc = static_cast<std::uint16_t>(crc & 0x8000 ? (crc << 1) ^ 0x1021 : crc << 1);
  }
  return crc;
}

// Long texts go by carry-less multiplication where the processor has it,
// short ones and the rest by the byte tables: every length, carried on from
// any value, gives the CRC bit by bit, on the wide loops and the narrow.
TEST(Crc16, EveryLengthAndCarryGivesTheBitwiseCrcOnEitherLoops) {
  std::mt19937 rng(16);
  for (bool wide : {true, false}) {
    UseWideLoops(wide);
    for (std::size_t n : {0, 1, 15, 16, 63, 64, 255, 256, 257, 319, 320, 1000, 4096, 65537, 1 << 20}) {
      std::string bytes(n, '\0');
      for (char& c : bytes) c = static_cast<char>(rng());
      const std::uint16_t from = static_cast<std::uint16_t>(rng());
      EXPECT_EQ(Crc16(bytes.data(), n, from), BitwiseCrc(bytes, from)) << n << (wide ? " wide" : " narrow");
      EXPECT_EQ(Crc16(bytes.data(), n), BitwiseCrc(bytes, 0)) << n << (wide ? " wide" : " narrow");
    }
  }
  UseWideLoops(true);
}

TEST(ClaimedCrc, ReadsTheNumberAfterTheLastColon) {
  struct Case {
    const char* line;
    bool has;
    std::uint16_t crc;
  };
  // The number must fit 16 bits: 65535 is taken, while 65536 is refused rather than wrapped to 0.
  // Blanks after the number and a missing blank before it are accepted; a letter after it is not.
  const Case cases[] = {
      {";A FidoNet Nodelist for Friday, December 24, 2026 -- Day number 358 : 12345", true, 12345},
      {";A list -- Day number 358 : 0", true, 0},
      {";A list : 65535  ", true, 65535},
      {";A list :7", true, 7},
      {";A list : 65536", false, 0},
      {";A list : 123456", false, 0},
      {";A list -- Day number 358", false, 0},
      {";A list : 12x", false, 0},
      {"12345", false, 0},
  };
  for (const Case& c : cases) {
    // Starts at 1 so that the case claiming 0 passes only if the call really stores the 0.
    std::uint16_t crc = 1;
    ASSERT_EQ(ClaimedCrc(c.line, crc), c.has) << c.line;
    if (c.has) {
      EXPECT_EQ(crc, c.crc) << c.line;
    }
  }
}

TEST(ListCrc, CoversTheBytesAfterTheFirstLineUpToByte26) {
  // The closing CR LF belongs to the bytes summed, which is why one more CR LF after the body
  // makes the CRC differ.
  const std::string body = ",1,A,B,C,D,E,F\r\n";
  const std::string head = ";A list : " + std::to_string(Crc16(body.data(), body.size()));
  struct Case {
    std::string bytes;
    ListCrc want;
  };
  const Case cases[] = {
      {head + "\r\n" + body, ListCrc::Matches},
      {head + "\r\n" + body + "\x1a" + "junk after the end", ListCrc::Matches},
      {head + "\n" + body, ListCrc::Matches},  // a lone LF ends the first line too
      {head + "\r\n" + body + "\r\n", ListCrc::Differs},
      {head + "\r\n" + ",1,A,B,C,D,E,G\r\n", ListCrc::Differs},
      {";A list\r\n" + body, ListCrc::Absent},
      {head, ListCrc::Differs},  // no body: the CRC of nothing is 0
  };
  for (const Case& c : cases) EXPECT_EQ(CheckListBytes(c.bytes), c.want) << c.bytes;
}

TEST(ListCrc, TheFixtureListsHoldAndAnEditedCopyDoesNot) {
  testing::ScratchDir dir;
  for (const char* name : {"NODELIST.351", "NODELIST.358"}) {
    EXPECT_EQ(CheckListBytes(Fixture(name)), ListCrc::Matches) << name;
    EXPECT_EQ(CheckListFile(dir.Write(name, Fixture(name))), ListCrc::Matches) << name;
  }
  std::string edited = Fixture("NODELIST.358");
  // Changes one byte and keeps the length. The fixture must contain "Quiet": otherwise find gives
  // npos and the index falls outside the string.
  edited[edited.find("Quiet")] = 'q';
  EXPECT_EQ(CheckListFile(dir.Write("EDITED", edited)), ListCrc::Differs);
  EXPECT_THROW(CheckListFile(dir / "MISSING"), FatalError);
}

// A source of the bytes in pieces of at most `piece` bytes.
struct Bytes {
  std::string bytes;
  std::size_t at = 0, piece;
  Bytes(std::string b, std::size_t p) : bytes(std::move(b)), piece(p) {}
  ByteSource Source() {
    return [this](char* buf, std::size_t n) {
      const std::size_t k = std::min({n, piece, bytes.size() - at});
      bytes.copy(buf, k, at);
      at += k;
      return k;
    };
  }
};

std::string Apply(const std::string& oldList, const std::string& diff, DiffFault& fault, bool& ok,
                  DiffResult* result = nullptr, std::size_t piece = 1 << 20) {
  Bytes o(oldList, piece), d(diff, piece);
  std::string out;
  DiffResult r;
  ok = ApplyNodeDiff(o.Source(), d.Source(), [&](const char* p, std::size_t n) { out.append(p, n); }, fault, r);
  if (result) *result = r;
  return out;
}

TEST(NodeDiff, TurnsLastWeeksListIntoThisWeeksByteForByte) {
  DiffFault fault;
  bool ok;
  std::string got = Apply(Fixture("NODELIST.351"), Fixture("NODEDIFF.358"), fault, ok);
  ASSERT_TRUE(ok) << fault.line << ": " << fault.reason;
  // The fixture ends in byte 26, which the rebuilt lines lack, so it is added for the comparison.
  // The CRC check below does without it, since the sum stops before that byte.
  EXPECT_EQ(got + "\x1a", Fixture("NODELIST.358"));
  EXPECT_EQ(CheckListBytes(got), ListCrc::Matches);
}

TEST(NodeDiff, NamesTheLineAndTheReasonOfEveryFault) {
  const std::string old = ";A old : 1\r\n,1,a\r\n,2,b\r\n";
  struct Case {
    std::string diff;
    long long line;
    const char* reason;
  };
  const Case cases[] = {
      {"", 1, "the diff is empty"},
      {";A other : 1\r\nC3\r\n", 1, "its first line is not the first line of the old list"},
      {";A old : 1\r\nC4\r\n", 2, "C4 runs past the end of the old list"},
      {";A old : 1\r\nC1\r\nD3\r\n", 3, "D3 runs past the end of the old list"},
      {";A old : 1\r\nC3\r\nA2\r\n,3,c\r\n", 3, "the diff ends before the last of the lines that A2 adds"},
      {";A old : 1\r\nC2\r\nX1\r\n", 3, "\"X1\" is no command (Annn, Cnnn or Dnnn)"},
      {";A old : 1\r\nC2\r\n\r\nC1\r\n", 3, "\"\" is no command (Annn, Cnnn or Dnnn)"},
      {";A old : 1\r\nC 2\r\n", 2, "\"C 2\" is no command (Annn, Cnnn or Dnnn)"},
      {";A old : 1\r\nC\r\n", 2, "\"C\" is no command (Annn, Cnnn or Dnnn)"},
      {";A old : 1\r\nC2\r\n", 3, "the diff ends before the end of the old list"},
  };
  for (const Case& c : cases) {
    DiffFault fault;
    bool ok;
    Apply(old, c.diff, fault, ok);
    EXPECT_FALSE(ok) << c.diff;
    EXPECT_EQ(fault.line, c.line) << c.diff;
    EXPECT_EQ(fault.reason, c.reason) << c.diff;
  }
}

// Lines as TextReader reads them: a line ends at CR, CR LF or LF, byte 26
// ends the text, a last line counts without a line end.
std::vector<std::string> SimpleLines(const std::string& text) {
  std::vector<std::string> lines;
  std::string cur;
  bool any = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == 26) break;
    if (c == '\r' || c == '\n') {
      lines.push_back(cur);
      cur.clear();
      any = false;
      if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
      continue;
    }
    cur += c;
    any = true;
  }
  if (any) lines.push_back(cur);
  return lines;
}

// The diff applied in memory, the plain way: every line of both read first.
bool SimpleApply(const std::string& oldText, const std::string& diffText, std::string& out) {
  const std::vector<std::string> old = SimpleLines(oldText), diff = SimpleLines(diffText);
  out.clear();
  if (diff.empty() || old.empty() || diff[0] != old[0]) return false;
  std::size_t d = 1, o = 0;
  while (d < diff.size()) {
    const std::string cmd = diff[d++];
    if (cmd.size() < 2 || cmd.size() > 10 || std::string("ACD").find(cmd[0]) == std::string::npos) return false;
    if (cmd.find_first_not_of("0123456789", 1) != std::string::npos) return false;
    const std::size_t n = std::stoul(cmd.substr(1));
    for (std::size_t k = 0; k < n; ++k) {
      if (cmd[0] == 'A') {
        if (d >= diff.size()) return false;
        out += diff[d++] + "\r\n";
      } else {
        if (o >= old.size()) return false;
        if (cmd[0] == 'C') out += old[o] + "\r\n";
        ++o;
      }
    }
  }
  return o == old.size();
}

// Random lists (every kind of line end, long lines, byte 26) and random
// diffs for them (mostly whole, some cut, some with a wrong count), given
// to the applier in random pieces: its answer and its bytes are those of the
// plain applier, and its CRC is the list check's of what it wrote.
TEST(NodeDiff, RandomDiffsOnRandomListsGiveWhatThePlainApplierGives) {
  std::mt19937 rng(20270104);
  auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
  auto text = [&](int most) {
    std::string t(static_cast<std::size_t>(pick(most)), ' ');
    for (char& c : t) c = static_cast<char>(pick(5) ? ',' + pick(70) : 32 + pick(90));
    return t;
  };
  const char* ends[] = {"\r\n", "\r\n", "\r\n", "\n", "\r"};
  for (int round = 0; round < 300; ++round) {
    // Some lists pass the applier's block of 256 KiB, several times.
    const int lines = round % 10 == 0 ? 20000 + pick(20000) : 1 + pick(round % 3 ? 40 : 400);
    const bool mixed = pick(3) == 0;
    std::vector<std::string> old;
    std::string oldText;
    for (int i = 0; i < lines; ++i) {
      old.push_back(i == 0 ? ";A list : " + std::to_string(pick(65536)) : text(pick(20) ? 60 : 600));
      oldText += old.back() + (mixed ? ends[pick(5)] : "\r\n");
    }
    switch (pick(5)) {
      case 0: oldText += pick(2) ? "\x1a" : "\x1a" "after the end\r\n"; break;
      case 1: oldText.resize(oldText.size() - 1); break;  // the last line end cut short
      case 2:
        // The list ends early, at a byte 26: the diff is made for the list
        // as it reads, or as it was written.
        oldText.insert(oldText.size() / 2, "\x1a");
        if (pick(2)) old = SimpleLines(oldText);
        break;
      default: break;
    }
    std::string diff = (old.empty() ? std::string(";A list") : old[0]) + "\r\n";
    for (std::size_t o = 0; o < old.size();) {
      const int op = pick(3);
      const std::size_t k = std::min<std::size_t>(1 + pick(pick(8) ? 30 : 3000), old.size() - o);
      if (op == 0) {
        const int added = 1 + pick(5);
        diff += "A" + std::to_string(added) + "\r\n";
        for (int a = 0; a < added; ++a) diff += (pick(9) ? text(70) : "C1") + (mixed ? ends[pick(5)] : "\r\n");
        continue;
      }
      diff += (op == 1 ? "C" : "D") + std::to_string(k) + (mixed ? ends[pick(5)] : "\r\n");
      o += k;
    }
    switch (pick(8)) {
      case 0: diff.resize(static_cast<std::size_t>(pick(static_cast<int>(diff.size()) + 1))); break;
      case 1: diff += "C1\r\n"; break;
      case 2: diff.insert(diff.size() / 2, "D1\r\n"); break;
      case 3: diff += "\x1a"; break;
      default: break;
    }
    std::string want;
    const bool wantOk = SimpleApply(oldText, diff, want);
    DiffFault fault;
    DiffResult result;
    bool ok;
    const std::size_t piece = pick(3) == 0 ? 1 + static_cast<std::size_t>(pick(5000)) : 1 << 20;
    const std::string got = Apply(oldText, diff, fault, ok, &result, piece);
    ASSERT_EQ(ok, wantOk) << "round " << round << ": " << fault.line << ": " << fault.reason;
    if (!ok) continue;
    ASSERT_EQ(got, want) << "round " << round;
    EXPECT_EQ(result.crc, CheckListBytes(got)) << "round " << round;
    EXPECT_EQ(result.lines, static_cast<long long>(SimpleLines(want).size())) << "round " << round;
  }
}

// Long copies go 64 bytes at a time: a list that ends, at a byte 26
// or its last line end, at every place in such a step is copied whole, and
// no line is found past its end.
TEST(NodeDiff, LongCopiesEndWhereTheListEndsWhateverTheAlignment) {
  for (int width = 0; width <= 20; ++width) {
    for (int pad = 0; pad < 64; ++pad) {
      for (const char* end : {"", "\x1a", "\x1a,9,after\r\n"}) {
        const std::string first = ";A list " + std::string(static_cast<std::size_t>(pad), '-') + " : 0";
        std::string lines;
        for (int i = 0; i < 200; ++i) lines += std::string(static_cast<std::size_t>(width), 'a' + i % 26) + "\r\n";
        DiffFault fault;
        bool ok;
        const std::string got = Apply(first + "\r\n" + lines + end, first + "\r\nC201\r\n", fault, ok);
        ASSERT_TRUE(ok) << width << " " << pad << ": " << fault.reason;
        EXPECT_EQ(got, first + "\r\n" + lines) << width << " " << pad;
        // Asking for more lines than there are finds no line past the end.
        Apply(first + "\r\n" + lines + end, first + "\r\nC301\r\n", fault, ok);
        EXPECT_FALSE(ok) << width << " " << pad;
        EXPECT_EQ(fault.reason, "C301 runs past the end of the old list");
      }
    }
  }
}

TEST(NodeDiff, AddsCopiesAndDeletesInOrder) {
  DiffFault fault;
  bool ok;
  // D1 drops the old first line and A1 puts the new one in its place; C1 copies ",1,a", D1 drops
  // ",2,b", A2 adds ",4,d" and "D9", A0 adds nothing, and C1 copies ",3,c". That uses up all four
  // old lines.
  std::string got = Apply(";A old : 1\r\n,1,a\r\n,2,b\r\n,3,c\r\n",
                          ";A old : 1\r\nD1\r\nA1\r\n;A new : 2\r\nC1\r\nD1\r\nA2\r\n,4,d\r\nD9\r\nA0\r\nC1\r\n",
                          fault, ok);
  ASSERT_TRUE(ok) << fault.line << ": " << fault.reason;
  // The lines an A command adds are taken as they stand, even when they read as commands.
  EXPECT_EQ(got, ";A new : 2\r\n,1,a\r\n,4,d\r\nD9\r\n,3,c\r\n");
}

// A result whose CRC does not hold is refused at the diff's line that gave
// the new list its first line (the claim that failed): the line an A command
// added, or the C command that copied the old list's line.
TEST(NodeDiff, ARefusedCrcNamesTheLineOfTheClaim) {
  const std::string old = ";A old : 1\r\n,1,a\r\n";
  const struct {
    std::string diff;
    const char* fault;
  } cases[] = {
      {";A old : 1\r\nD1\r\nA1\r\n;A new : 7\r\nC1\r\n", "line 4: gives a list whose CRC"},
      {";A old : 1\r\nC2\r\n", "line 2: gives a list whose CRC"},
      {";A old : 1\r\nD1\r\nC1\r\n", "line 3: gives a list whose CRC"},
  };
  for (const auto& c : cases) {
    testing::ScratchDir dir;
    dir.Write("NODELIST.001", old);
    dir.Write("NODEDIFF.008", c.diff);
    const IncomingReport r = TakeIncoming(dir.path(), "NODELIST", "NODEDIFF");
    ASSERT_EQ(r.faults.size(), 1u) << c.diff;
    // Searching backwards from position 0 can match only at the start, so this compares the prefix
    // and leaves the rest of the message open.
    EXPECT_EQ(r.faults[0].rfind(std::string("NODEDIFF.008 (for NODELIST.001) ") + c.fault, 0), 0u) << r.faults[0];
    // A refused diff must leave the old list on disk byte for byte as it was.
    EXPECT_EQ(dir.Read("NODELIST.001"), old);
  }
}

}  // namespace
}  // namespace twk
