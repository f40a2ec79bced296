// Addresses from the structure of a node list, and address search texts.
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/nodelist/address.h"
#include "app/nodelist/nodelist.h"
#include "doorkit/textio.h"

namespace twk {
namespace {

// Every entry of the hand-made list and the address it must get.
TEST(AddressTracker, GivesEveryEntryOfTheHandMadeListItsAddress) {
  TextReader in(std::string(TWK_FIXTURES) + "/nodelists/NODELIST.358");
  // The tracker starts with zone 1, which holds until the list's first Zone line. That is why the
  // first entry, ",7", gets 1:1/7 although no Zone line stands before it.
  AddressTracker t(1);
  std::vector<std::string> got;
  std::string line;
  while (in.ReadLine(line)) {
    NodeAddress a;
    // The inner find gives the first comma and the outer one the second, so the label is the
    // keyword and number alone: ",7,Name" becomes ",7". With a single comma the outer find returns
    // npos and substr keeps the whole line.
    if (t.Line(line, a)) got.push_back(AddressText(a) + " " + line.substr(0, line.find(',', line.find(',') + 1)));
  }
  // A Zone or Region line sets the net to its own number with node 0, a Host line sets the net,
  // and a Hub counts as a node of its net. Net 100 stands in both zones, so a tracker that kept
  // the old zone would give 1:100/12 twice.
  const std::vector<std::string> want = {
      "1:1/7 ,7",           "1:1/0 Zone,1",      "1:1/1 ,1",         "1:10/0 Region,10",
      "1:10/3 ,3",          "1:100/0 Host,100",  "1:100/20 Hub,20",  "1:100/12 ,12",
      "1:100/13 Pvt,13",    "1:100/14 Hold,14",  "1:100/15 Down,15", "1:100/16 ,16",
      "1:200/0 Host,200",   "1:200/1 ,1",        "2:2/0 Zone,2",     "2:20/0 Region,20",
      "2:5020/0 Host,5020", "2:5020/100 Hub,100", "2:5020/1042 ,1042", "2:5020/12 ,12",
      "2:100/0 Host,100",   "2:100/12 ,12",
  };
  EXPECT_EQ(got, want);
}

TEST(AddressTracker, TakesKeywordsInAnyCaseAndIgnoresWhatIsNoEntry) {
  struct Case {
    const char* line;
    bool entry;
    const char* after;  // the current address after the line
  };
  // One tracker runs through all rows, so their order matters: each address builds on the rows
  // above. Refused rows must leave it unchanged. "Region,9" turns 3:40/5 into 3:9/0, and "pvt,8"
  // then gives 3:9/8.
  const Case cases[] = {
      {"zone,3,Z,,,,,", true, "3:3/0"},
      {"HOST,40,H,,,,,", true, "3:40/0"},
      {",5,N", true, "3:40/5"},
      {";,6,comment", false, "3:40/5"},
      {"Point,7,P,,,,,", false, "3:40/5"},      // another keyword
      {",x7,Bad_Number,,,,,", false, "3:40/5"},  // no number
      {",123456,Too_Big,,,,,", false, "3:40/5"},
      {"", false, "3:40/5"},
      {"Host", false, "3:40/5"},                 // no number field at all
      {"Region,9", true, "3:9/0"},               // a number without a comma after it
      {"pvt,8,,,,,,", true, "3:9/8"},
  };
  AddressTracker t(5);
  // Before any line is read, the default zone serves as the net too.
  EXPECT_EQ(AddressText(t.current()), "5:5/0");
  for (const Case& c : cases) {
    NodeAddress a;
    EXPECT_EQ(t.Line(c.line, a), c.entry) << c.line;
    EXPECT_EQ(AddressText(t.current()), c.after) << c.line;
  }
}

TEST(AddressTracker, DefaultZoneComesFromTheSettingWhenItIsANumber) {
  struct Case {
    const char* value;
    long zone;
  };
  // Accepted values run from 1 to 65535, and both neighbours, 0 and 65536, fall back to zone 1. A
  // nullptr stands for an unset variable.
  const Case cases[] = {{nullptr, 1}, {"2", 2}, {"65535", 65535}, {"0", 1}, {"x", 1}, {"", 1}, {"65536", 1}};
  for (const Case& c : cases) {
    if (c.value)
      ::setenv("TWK_DEFAULT_ZONE", c.value, 1);
    else
      ::unsetenv("TWK_DEFAULT_ZONE");
    EXPECT_EQ(DefaultZone(), c.zone) << (c.value ? c.value : "(unset)");
  }
  ::unsetenv("TWK_DEFAULT_ZONE");
}

// A line cut into its fields is classed as the whole line is: every
// keyword with every kind of number, good or bad, in lines that end right
// after the number, after a comma or much later; the keyword read byte by
// byte, and 8 bytes at once where the line holds them (each line in a
// buffer of its own size, so that a read past it is a fault the sanitizer
// build sees).
TEST(AddressTracker, FieldsOfALineAreClassedAsTheLine) {
  const char* keywords[] = {"",    "Hub",   "HOST", "zone",  "Region", "REGION", "Pvt",    "Hold",  "Down",
                            "Point", ";",   "Zon",  "Hosts", "Zone1",  "Regions", "hubx", "h", "\xc8ub"};
  const char* numbers[] = {"",     "0",     "00",    "000",    "00000", "000000", "7",   "12",  "065",  "100",
                           "65535", "65536", "99999", "100000", "1a",    "a1",     " 1",  "1 ",  "/",    ":",
                           "9:",    "?9",    ";5",    "1\xb5",  "\xb1",  "-1",     "+1",  "4@",  "5\x7f", "\x39\x3a"};
  const char* tails[] = {"", ",", ",Sys,Loc,Op,555,9600,CM"};
  std::vector<std::string> lines;
  for (const char* k : keywords) {
    lines.push_back(k);
    for (const char* number : numbers)
      for (const char* tail : tails) lines.push_back(std::string(k) + "," + number + tail);
  }
  for (const std::string& line : lines) {
    std::unique_ptr<char[]> own(new char[line.size() + 1]);
    std::memcpy(own.get(), line.data(), line.size());
    const std::string_view view(own.get(), line.size());
    long want = -1;
    const NodeLineKind kind = ClassifyLine(view, want);
    const NodeFields f = SplitNodeLine(view);
    for (const char* end : {static_cast<const char*>(nullptr), view.data() + view.size()}) {
      long got = -1;
      EXPECT_EQ(ClassifyFields(f.keyword, f.node, got, end), kind) << line << (end ? " (8 at once)" : "");
      if (kind != NodeLineKind::kNone) {
        EXPECT_EQ(got, want) << line << (end ? " (8 at once)" : "");
      }
    }
  }
}

TEST(AddressQuery, ReadsTheFourFormsAndNothingElse) {
  struct Case {
    const char* text;
    bool address;
    long zone, net, node;
  };
  const Case cases[] = {
      {"2:5020/1042", true, 2, 5020, 1042},
      {"5020/1042", true, -1, 5020, 1042},
      {"2:5020/*", true, 2, 5020, -1},
      {"2:*", true, 2, -1, -1},
      {"1:100/0", true, 1, 100, 0},
      {"65535:65535/65535", true, 65535, 65535, 65535},
      {"5020/*", false, 0, 0, 0},
      {"2:5020", false, 0, 0, 0},
      {"*", false, 0, 0, 0},
      {":5020/1", false, 0, 0, 0},
      {"2:/1", false, 0, 0, 0},
      {"2:5020/", false, 0, 0, 0},
      {"2:5020/1.3", false, 0, 0, 0},
      {"2:5020/1 ", false, 0, 0, 0},
      {"65536:1/1", false, 0, 0, 0},
      {"1-207-555", false, 0, 0, 0},
      {"ANN_LEE", false, 0, 0, 0},
      {"2:*/1", false, 0, 0, 0},
      {"2:5020/1/2", false, 0, 0, 0},
  };
  for (const Case& c : cases) {
    AddressQuery q;
    ASSERT_EQ(ParseAddressQuery(c.text, q), c.address) << c.text;
    // A refused text has no parts to compare; the zeros in those rows only fill the columns.
    if (!c.address) continue;
    EXPECT_EQ(q.zone, c.zone) << c.text;
    EXPECT_EQ(q.net, c.net) << c.text;
    EXPECT_EQ(q.node, c.node) << c.text;
  }
}

TEST(AddressQuery, MatchesTheNodeItsNetOrItsZone) {
  const NodeAddress a{2, 5020, 1042};
  const NodeAddress host{2, 5020, 0};
  const NodeAddress other{1, 5020, 1042};
  const struct {
    const char* query;
    bool a, host, other;  // whether each address matches
  } cases[] = {
      {"2:5020/1042", true, false, false},
      {"5020/1042", true, false, true},
      {"2:5020/*", true, true, false},
      {"1:*", false, false, true},
  };
  for (const auto& c : cases) {
    AddressQuery q;
    ASSERT_TRUE(ParseAddressQuery(c.query, q)) << c.query;
    EXPECT_EQ(q.Matches(a), c.a) << c.query;
    EXPECT_EQ(q.Matches(host), c.host) << c.query;
    EXPECT_EQ(q.Matches(other), c.other) << c.query;
  }
}

}  // namespace
}  // namespace twk
