// The node list's CRC-16 and the application of node diffs.
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/nodelist/nodediff.h"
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

// Lines of a text as TextReader gives them.
struct Lines {
  std::vector<std::string> lines;
  std::size_t next = 0;
  explicit Lines(const std::string& text) {
    // Local to the constructor: every line is copied into the vector here, so the sources handed
    // out later need no file.
    testing::ScratchDir dir;
    TextReader in(dir.Write("t", text));
    std::string l;
    while (in.ReadLine(l)) lines.push_back(l);
  }
  // The function returned keeps a pointer to this object and moves its position, so the object
  // must outlive it, and a second source would carry on where the first stopped.
  LineSource Source() {
    return [this](std::string& l) {
      if (next >= lines.size()) return false;
      l = lines[next++];
      return true;
    };
  }
};

// Lines arrive without their ends, so CR LF is put back after each. The text is returned whether
// or not ok is set, holding whatever was emitted.
std::string Apply(const std::string& oldList, const std::string& diff, DiffFault& fault, bool& ok) {
  Lines o(oldList), d(diff);
  std::string out;
  ok = ApplyNodeDiff(o.Source(), d.Source(), [&](const std::string& l) { out += l + "\r\n"; }, fault);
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
