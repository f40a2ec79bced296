// TWK_NETWORKS, the comparison of two lists and the changes file.
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/nodelist/networks.h"
#include "app/nodelist/nodelist.h"
#include "app/nodelist/progress.h"
#include "doorkit/textio.h"
#include "tests/support/scratch_dir.h"

namespace twk {
namespace {

using testing::ScratchDir;

std::string ErrorOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const FatalError& e) {
    return e.what();
  }
  return "(no error)";
}

TEST(Networks, ParsesNamesListsAndDiffs) {
  const std::vector<Network> got =
      ParseNetworks(" FidoNet = nodelist , fsx Net=FSXNET/fsxdiff,tqwNet=TQWNET,Agora=AGORALIST");
  ASSERT_EQ(got.size(), 4u);
  const Network want[] = {{"FidoNet", "NODELIST", "NODEDIFF"},
                          {"fsx Net", "FSXNET", "FSXDIFF"},
                          {"tqwNet", "TQWNET", "TQWNETDIFF"},
                          {"Agora", "AGORALIST", "AGORADIFF"}};
  for (std::size_t i = 0; i < got.size(); ++i) {
    EXPECT_EQ(got[i].name, want[i].name);
    EXPECT_EQ(got[i].listStem, want[i].listStem);
    EXPECT_EQ(got[i].diffStem, want[i].diffStem);
  }
  EXPECT_EQ(ParseNetworks("A1=L1,A2=L2,A3=L3,A4=L4,A5=L5,A6=L6,A7=L7,A8=L8,A9=L9").size(), 9u);
}

TEST(Networks, RefusesWhatIsNotPlainOrTwice) {
  const struct {
    const char* value;
    const char* reason;
  } cases[] = {
      {"", "names no network"},
      {"  ", "names no network"},
      {"FidoNet", "is no Name=LIST"},
      {"FidoNet=NODELIST,", "is no Name=LIST"},
      {"=NODELIST", "the network's name must be"},
      {"Fido.Net=NODELIST", "the network's name must be"},
      {"A_very_long_network_name_x=NODELIST", "the network's name must be"},
      {"FidoNet=", "the list name must be"},
      {"FidoNet=../NODELIST", "the list name must be"},
      {"FidoNet=NODELIST/", "the diff name must be"},
      {"FidoNet=NODELIST/A/B", "the diff name must be"},
      {"A=NODELIST,B=nodelist", "names the list NODELIST twice"},
      {"A=L1,a=L2", "names the network a twice"},
      {"A=L1/D,B=L2/D", "names the diffs D twice"},
      {"A=L1/L2,B=L2", "names L2 as a list and as diffs"},
      {"A=L1/L1", "names L1 as a list and as diffs"},
      {"A1=L1,A2=L2,A3=L3,A4=L4,A5=L5,A6=L6,A7=L7,A8=L8,A9=L9,A10=L10", "more than 9 networks"},
  };
  for (const auto& c : cases)
    EXPECT_NE(ErrorOf([&] { ParseNetworks(c.value); }).find(c.reason), std::string::npos)
        << c.value << ": " << ErrorOf([&] { ParseNetworks(c.value); });
}

TEST(Networks, CountFilesByNetwork) {
  const std::vector<Network> nets = ParseNetworks("F=NODELIST,X=FSXNET");
  EXPECT_EQ(CountFileName(nets, 0), "TWK.DAT");
  EXPECT_EQ(CountFileName(nets, 1), "TWK-FSXNET.DAT");
  EXPECT_EQ(ChangesFileName(nets[1]), "TWK-FSXNET.NEW");
  ScratchDir d;
  WriteCount(d.path(), "TWK-FSXNET.DAT", 31);
  EXPECT_EQ(d.Read("TWK-FSXNET.DAT"), " 31\r\n");
  long long n = 0;
  EXPECT_TRUE(ReadCount(d.path(), "TWK-FSXNET.DAT", n));
  EXPECT_EQ(n, 31);
  EXPECT_FALSE(ReadCount(d.path(), "TWK-OTHER.DAT", n));
  d.Write("TWK-BAD.DAT", "none\r\n");
  EXPECT_FALSE(ReadCount(d.path(), "TWK-BAD.DAT", n));
}

// A list of lines as the comparison reads them.
ListLineSource Lines(const std::vector<std::string>& lines, std::size_t& at) {
  at = 0;
  return [&lines, &at](std::string& l) {
    if (at >= lines.size()) return false;
    l = lines[at++];
    return true;
  };
}

ListChanges Compare(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  std::size_t i, j;
  return CompareLists(Lines(a, i), Lines(b, j), 1);
}

std::string Kinds(const ListChanges& c) {
  std::string out;
  for (const NodeChange& n : c.listed) out += std::string(1, n.kind) + n.address + " ";
  return out;
}

// Region 11 comes after net 102 of region 10 and before net 110: the walk
// goes by the list's order, not by the net's number alone.
const std::vector<std::string> kOld = {
    ";A list",           "Zone,1,Z,P,S,1,9600",  ",5,Zone_Node,P,S,1,9600",
    "Region,10,R,P,S,1", "Host,102,H,P,S,1",     ",1,One,P,S,1,9600",
    ",2,Two,P,S,1,9600", "Region,11,R,P,S,1",    ",3,Region_Node,P,S,1",
    "Host,110,H,P,S,1",  ",7,Seven,P,S,1,9600",  "Zone,2,Z2,P,S,1",
    "Host,250,H,P,S,1",  ",1,Far,P,S,1,9600",
};

TEST(Networks, ComparesListsInTheirOrder) {
  EXPECT_EQ(Kinds(Compare(kOld, kOld)), "");
  std::vector<std::string> b = kOld;
  b[0] = ";A list of another week";  // comments are no nodes
  b[6] = ",2,Two,New_Place,S,1,9600";                  // 1:102/2 changed
  b.erase(b.begin() + 8);                              // 1:11/3 removed
  b.insert(b.begin() + 9, ",4,Four,P,S,1,9600");       // 1:110/4 added, before /7
  b.push_back(",2,Far_Two,P,S,1,9600");                // 2:250/2 added at the end
  b.insert(b.begin() + 7, ",3,Three,P,S,1,9600");      // 1:102/3 added, the last of net 102
  b.insert(b.begin() + 3, ",6,Zone_Six,P,S,1,9600");   // 1:1/6 added in the zone's own net
  const ListChanges c = Compare(kOld, b);
  EXPECT_EQ(c.added, 4);
  EXPECT_EQ(c.removed, 1);
  EXPECT_EQ(c.changed, 1);
  EXPECT_EQ(Kinds(c), "A1:1/6 A1:102/3 A1:110/4 A2:250/2 R1:11/3 C1:102/2 ");
  EXPECT_EQ(c.listed.back().line, ",2,Two,New_Place,S,1,9600");
  EXPECT_EQ(c.listed.back().oldLine, ",2,Two,P,S,1,9600");
  // A list that is all new, and one that is all gone.
  EXPECT_EQ(Compare({}, kOld).added, 13);
  EXPECT_EQ(Compare(kOld, {}).removed, 13);
}

TEST(Networks, ListsAtMostFiveHundredOfEachKind) {
  std::vector<std::string> a = {"Zone,1,Z,P,S,1"}, b = {"Zone,1,Z,P,S,1"};
  for (int n = 1; n <= 1200; ++n) {
    const std::string line = "," + std::to_string(n) + ",N,P,S,1";
    if (n <= 600) a.push_back(line);                                 // 1..600 old
    if (n > 300) b.push_back(n <= 600 && n > 450 ? line + "_x" : line);  // 301..1200 new, 451..600 changed
  }
  const ListChanges c = Compare(a, b);
  EXPECT_EQ(c.added, 600);
  EXPECT_EQ(c.removed, 300);
  EXPECT_EQ(c.changed, 150);
  EXPECT_EQ(c.listed.size(), 500u + 300u + 150u);
  EXPECT_EQ(c.listed[499].address, "1:1/1100");  // the first 500 added, in order
  EXPECT_EQ(c.listed[500].kind, 'R');
}

TEST(Networks, ChangesTextReadsBack) {
  ListChanges c;
  c.newList = "NODELIST.011";
  c.oldList = "NODELIST.004";
  c.added = 700;
  c.removed = 1;
  c.changed = 1;
  c.listed = {{'A', "2:250/3", ",3,New,P,S,1", ""},
              {'R', "2:250/2", ",2,Gone,P,S,1", ""},
              {'C', "2:250/1", ",1,Now,P,S,1", ",1,Was,P,S,1"}};
  const std::string text = ChangesText(c);
  EXPECT_EQ(text,
            ";Changes NODELIST.011 NODELIST.004\r\n;Counted 700 1 1\r\nA 2:250/3 ,3,New,P,S,1\r\n"
            "R 2:250/2 ,2,Gone,P,S,1\r\nC 2:250/1 ,1,Now,P,S,1\r\nO 2:250/1 ,1,Was,P,S,1\r\n");
  ListChanges back;
  ASSERT_TRUE(ParseChangesText(text, back));
  EXPECT_EQ(back.newList, c.newList);
  EXPECT_EQ(back.oldList, c.oldList);
  EXPECT_EQ(back.added, 700);
  ASSERT_EQ(back.listed.size(), 3u);
  EXPECT_EQ(back.listed[2].oldLine, ",1,Was,P,S,1");
  EXPECT_EQ(back.listed[1].line, ",2,Gone,P,S,1");
  EXPECT_FALSE(ParseChangesText("", back));
  EXPECT_FALSE(ParseChangesText("A 2:250/3 ,3,New\r\n", back));
  EXPECT_FALSE(ParseChangesText(";Changes A B\r\n;Counted x 1 1\r\n", back));
}

TEST(Networks, CompareListFilesNamesTheLists) {
  ScratchDir d;
  d.Write("NODELIST.004", "Zone,2,Z,P,S,1\r\nHost,250,H,P,S,1\r\n,1,One,P,S,1\r\n");
  d.Write("NODELIST.011", "Zone,2,Z,P,S,1\r\nHost,250,H,P,S,1\r\n,1,One,Q,S,1\r\n\x1a,9,Not_A_Node,P,S,1\r\n");
  const ListChanges c = CompareListFiles(d / "NODELIST.004", d / "NODELIST.011", 1);
  EXPECT_EQ(c.oldList, "NODELIST.004");
  EXPECT_EQ(c.newList, "NODELIST.011");
  EXPECT_EQ(Kinds(c), "C2:250/1 ");
  EXPECT_NE(ErrorOf([&] { CompareListFiles(d / "NODELIST.001", d / "NODELIST.011", 1); }).find("NODELIST.001"),
            std::string::npos);
}

// Lists searched one after the other under one bar: the second list's
// cells go on from where the first stopped, none twice.
TEST(Networks, ProgressGoesOnOverSeveralLists) {
  std::vector<int> cells;
  const std::function<void(int, int)> onCell = [&](int cell, int) { cells.push_back(cell); };
  ScanProgress first(300, onCell);
  first.Lines(100);
  ScanProgress second(300, onCell, 100);
  second.Lines(200);
  ASSERT_EQ(cells.size(), 50u);
  for (int i = 0; i < 50; ++i) EXPECT_EQ(cells[i], i);
}

TEST(Networks, ResultHeadingOnlyBeforeAnEntry) {
  ScratchDir d;
  {
    ResultAppender r(d / "R.TXT");
    r.Heading("--- A (A.001) ---\r\n");
    r.Heading("--- B (B.001) ---\r\n");  // A had no entry
    r.Add(",1,One,P,S,1,9600,CM", '3');
    r.Add(",2,Two,P,S,1,9600,CM", '3');
    r.Heading("--- C (C.001) ---\r\n");
  }
  EXPECT_EQ(d.Read("R.TXT"), "--- B (B.001) ---\r\n,1,One,P,S,1,9600,CM\r\n,2,Two,P,S,1,9600,CM\r\n");
}

}  // namespace
}  // namespace twk
