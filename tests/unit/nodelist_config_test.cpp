// TWK.CFG, the node-list finder, TWK.DAT and TWK.LOG on disk.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <ctime>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/nodelist/nodelist.h"
#include "doorkit/textio.h"
#include "tests/support/scratch_dir.h"

namespace twk {
namespace {

using testing::ScratchDir;

// Turns the expected FatalError into its text, so a test can compare the message. If nothing is
// thrown, the fixed text "(no error)" makes such a comparison fail; any other exception passes
// through to the test framework.
std::string ErrorOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const FatalError& e) {
    return e.what();
  }
  return "(no error)";
}

// The lines whole and in their order; CR LF or LF ends, the last line
// without one; twk-update needs only three lines and has no board name.
TEST(NodelistConfig, ReadsTheLinesWholeInTheirOrder) {
  // With five lines needed, the fourth is read past and the fifth is the board name; a sixth is
  // ignored. Blanks at either end of a line belong to the value, as in "results.txt ". With three
  // lines needed, bbsName stays empty.
  const struct {
    std::string file;
    int needed;
    Config want;
  } cases[] = {
      {"/bbs/nodelist\r\nresults.txt \r\n/bbs/twk\r\nunused\r\n  Quiet Harbor BBS  \r\nextra\r\n", 5,
       {"/bbs/nodelist", "results.txt ", "/bbs/twk", "  Quiet Harbor BBS  "}},
      {"nl\nres\nhome", 3, {"nl", "res", "home", ""}},
  };
  for (const auto& c : cases) {
    ScratchDir d;
    d.Write("TWK.CFG", c.file);
    const Config got = ReadConfig(d / "TWK.CFG", c.needed);
    EXPECT_EQ(got.nodeListDir, c.want.nodeListDir) << c.file;
    EXPECT_EQ(got.resultFilePath, c.want.resultFilePath) << c.file;
    EXPECT_EQ(got.homeDir, c.want.homeDir) << c.file;
    EXPECT_EQ(got.bbsName, c.want.bbsName) << c.file;
  }
}

TEST(NodelistConfig, MissingOrShortFileNamesTheFile) {
  ScratchDir d;
  std::string cfg = d / "TWK.CFG";
  EXPECT_NE(ErrorOf([&] { ReadConfig(cfg, 5); }).find("TWK.CFG"), std::string::npos);
  // Three lines are too few when five are needed but enough for three, so the same file must fail
  // here and pass below.
  d.Write("TWK.CFG", "nl\r\nres\r\nhome\r\n");
  std::string why = ErrorOf([&] { ReadConfig(cfg, 5); });
  EXPECT_NE(why.find("TWK.CFG"), std::string::npos) << why;
  EXPECT_NO_THROW(ReadConfig(cfg, 3));
  // The byte stands at the start of the third line, which leaves two lines where three are needed.
  d.Write("TWK.CFG", "nl\r\nres\r\n\x1ahome\r\n");  // byte 26 ends the file
  EXPECT_NE(ErrorOf([&] { ReadConfig(cfg, 3); }).find("TWK.CFG"), std::string::npos);
}

TEST(NodelistConfig, JoinPath) {
  struct Case {
    // A slash is added only if the directory does not end in one. An empty directory adds none,
    // since "/TWK.DAT" would point to the root, and a name that is already absolute replaces the
    // directory.
    const char *dir, *name, *want;
  } cases[] = {
      {"/bbs/nl", "NODELIST.358", "/bbs/nl/NODELIST.358"},
      {"/bbs/nl/", "NODELIST.358", "/bbs/nl/NODELIST.358"},
      {"nl", "NODELIST.1", "nl/NODELIST.1"},
      {"", "TWK.DAT", "TWK.DAT"},
      {"/home", "/elsewhere/list.txt", "/elsewhere/list.txt"},
      {"/", "TWK.DAT", "/TWK.DAT"},
  };
  for (const Case& c : cases) EXPECT_EQ(JoinPath(c.dir, c.name), c.want);
}

TEST(NodelistScan, ExtensionValue) {
  // Leading blanks and a sign are accepted, and reading stops at the first byte that is no digit,
  // so "12A" gives 12. Text without a leading number gives 0, and a number too large is held at
  // LLONG_MAX.
  struct Case {
    const char* ext;
    long long want;
  } cases[] = {
      {"362", 362}, {"012", 12}, {" 123", 123}, {"-1", -1}, {"+7", 7},  {"ZIP", 0},
      {"", 0},      {"12A", 12}, {"A12", 0},    {"  -", 0}, {"0", 0},   {"99999999999999999999999", LLONG_MAX},
  };
  for (const Case& c : cases) EXPECT_EQ(ExtensionValue(c.ext), c.want) << c.ext;
}

TEST(NodelistScan, NewestListByDirectoryContents) {
  // Day numbers start again each January, so the greatest is not always the newest. If the
  // greatest day is more than 182 above another, the lower one belongs to the new year, and the
  // greatest of those new days wins. With 190, 366 and 005, 366 - 5 = 361 makes 005 new, while 366
  // - 190 = 176 leaves 190 in the old year. Extensions that are not three digits from 001 to 366
  // must not take part, or 999 would make real days look new.
  struct Case {
    const char* name;
    std::vector<std::string> files;
    std::vector<std::string> dirs;
    const char* want;  // nullptr: no node list
  } cases[] = {
      {"greatest wins", {"NODELIST.001", "NODELIST.012", "NODELIST.162"}, {}, "NODELIST.162"},
      {"within half a year", {"NODELIST.001", "NODELIST.008", "NODELIST.015"}, {}, "NODELIST.015"},
      {"182 days apart is still one year", {"NODELIST.001", "NODELIST.183"}, {}, "NODELIST.183"},
      {"183 days apart crosses the new year", {"NODELIST.001", "NODELIST.184"}, {}, "NODELIST.001"},
      {"new year: small days are newer", {"NODELIST.358", "NODELIST.365", "NODELIST.002"}, {}, "NODELIST.002"},
      {"new year: the newest of the new days", {"NODELIST.001", "NODELIST.012", "NODELIST.362"}, {}, "NODELIST.012"},
      {"new year: a late old day stays old", {"NODELIST.190", "NODELIST.366", "NODELIST.005"}, {}, "NODELIST.005"},
      {"0 and ZIP are no days", {"NODELIST.ZIP", "NODELIST.000", "NODELIST.300"}, {}, "NODELIST.300"},
      {"new year: no extension is no day", {"NODELIST", "NODELIST.300", "NODELIST.003"}, {}, "NODELIST.003"},
      {"new year: over 366 is no day", {"NODELIST.999", "NODELIST.365", "NODELIST.002"}, {}, "NODELIST.002"},
      {"new year: one digit is no day", {"NODELIST.2", "NODELIST.300"}, {}, "NODELIST.300"},
      {"leading zero kept", {"NODELIST.012", "readme.txt"}, {}, "NODELIST.012"},
      {"equal days: first by name", {"nodelist.012", "NODELIST.012"}, {}, "NODELIST.012"},
      {"two digits are no day", {"NODELIST.12", "NODELIST.011"}, {}, "NODELIST.011"},
      {"lower case counts, named as on disk", {"nodelist.122", "NODELIST.121"}, {}, "nodelist.122"},
      {"directories do not count", {"NODELIST.100"}, {"NODELIST.999"}, "NODELIST.100"},
      {"the stem must end at the dot", {"NODELISTS.300", "NODELIST5", "NODELIST.005"}, {}, "NODELIST.005"},
      {"an archive is no list", {"NODELIST.Z58", "nodelist.a99", "NODELIST.351"}, {}, "NODELIST.351"},
      {"only an archive", {"NODELIST.Z58"}, {}, nullptr},
      {"only archives and names with no day",
       {"nodelist.z58", "NODELIST.ZIP", "NODELIST", "NODELIST.000", "NODELIST.367", "NODELIST.-03", "NODELIST.1234",
        "NODELIST.12", "NODELIST.3 5", "NODELIST. 35"},
       {},
       nullptr},
      {"other names only", {"NODE.LST", "NODELIS.T", "nodediff.358"}, {}, nullptr},
      {"only a directory", {}, {"NODELIST.358"}, nullptr},
      {"empty", {}, {}, nullptr},
  };
  for (const Case& c : cases) {
    ScratchDir d;
    // All files get the same content, so the choice has to come from the names. The row with equal
    // days writes the lower-case name first and expects the upper-case one, which sorts before it
    // in byte order; it needs a file system that tells the two apart.
    for (const auto& f : c.files) d.Write(f, ";A list\r\n");
    for (const auto& sub : c.dirs) ::mkdir((d / sub).c_str(), 0755);
    if (c.want) {
      // The path must carry the name as it is on disk, letter case included, or it would not open
      // where case counts.
      EXPECT_EQ(NodeListScan(d.path()), d / c.want) << c.name;
    } else {
      std::string why = ErrorOf([&] { NodeListScan(d.path()); });
      EXPECT_EQ(why, "no node list (NODELIST.nnn) found in " + d.path()) << c.name;
    }
  }
}

// Each name alone in the folder: the finder takes it as the list, or says
// there is none. The names are those a SysOp's folder holds: the lists, the
// archives and diffs beside them, and names that only look like a list.
TEST(NodelistScan, TakesListNamesAndRefusesOthers) {
  struct Case {
    const char* name;
    bool taken;
  } cases[] = {
      {"NODELIST.358", true},   {"nodelist.358", true},   {"NodeList.001", true},  {"NODELIST.366", true},
      {"NODELIST.Z58", false},  {"NODELIST.A58", false},  {"NODELIST.ZIP", false}, {"NODEDIFF.358", false},
      {"NODELIST", false},      {"NODELIST.", false},     {"NODELIST.000", false}, {"NODELIST.367", false},
      {"NODELIST.58", false},   {"NODELIST.0358", false}, {"NODELIST.35a", false}, {"NODELIST.358.bak", false},
      {"NODELIST358", false},   {"NODELIST_358", false},  {"NODELISTS.358", false}, {"NODELIS.358", false},
      {"XNODELIST.358", false}, {".NODELIST.358", false}, {" NODELIST.358", false}, {"NODELIST. 58", false},
      {"NODELIST.-58", false},  {"NODELIST.+58", false},  {"N0DELIST.358", false}, {"nodelist.z58", false},
  };
  for (const Case& c : cases) {
    // A fresh folder for each name keeps a valid list from an earlier row from hiding a wrong
    // answer.
    ScratchDir d;
    d.Write(c.name, ";A list\r\n");
    if (c.taken) {
      EXPECT_EQ(NodeListScan(d.path()), d / c.name) << c.name;
    } else {
      EXPECT_EQ(ErrorOf([&] { NodeListScan(d.path()); }), "no node list (NODELIST.nnn) found in " + d.path())
          << c.name;
    }
  }
  // A link is taken for what it leads to.
  ScratchDir d;
  d.Write("real", ";A list\r\n");
  ASSERT_EQ(::mkdir((d / "folder").c_str(), 0755), 0);
  // Both links have valid list names, so only their targets can rule them out: this one leads to a
  // directory, the next to nothing.
  ASSERT_EQ(::symlink((d / "folder").c_str(), (d / "NODELIST.300").c_str()), 0);
  ASSERT_EQ(::symlink((d / "gone").c_str(), (d / "NODELIST.301").c_str()), 0);
  EXPECT_NE(ErrorOf([&] { NodeListScan(d.path()); }).find("no node list"), std::string::npos);
  ASSERT_EQ(::symlink((d / "real").c_str(), (d / "NODELIST.299").c_str()), 0);
  // 299 is lower than 300 and 301, so it can win only if the two unusable links are still left out
  // once a real list is present.
  EXPECT_EQ(NodeListScan(d.path()), d / "NODELIST.299");
}

// Another network's list: the name from TWK_NODELIST_NAME in any letter
// case, with the same newest-list rule; NODELIST files are then not lists.
TEST(NodelistScan, AnotherNetworksNameFromTheSetting) {
  ScratchDir d;
  // Each extra file could win by mistake: NODELIST.365 has a later day, FSXNETX.400 a longer stem,
  // and FSXNET.Z58 is an archive. The right answer, 358, beats 351 although the two names differ
  // in letter case.
  for (const char* f : {"FSXNET.351", "fsxnet.358", "NODELIST.365", "FSXNETX.400", "FSXNET.Z58"})
    d.Write(f, ";A list\r\n");
  ::setenv("TWK_NODELIST_NAME", "fsxNet", 1);
  // The name is folded to upper case, and the error text for a missing list uses that form.
  EXPECT_EQ(NodeListName(), "FSXNET");
  EXPECT_EQ(NodeListScan(d.path()), d / "fsxnet.358");
  ::setenv("TWK_NODELIST_NAME", "AGORANET", 1);
  EXPECT_EQ(ErrorOf([&] { NodeListScan(d.path()); }), "no node list (AGORANET.nnn) found in " + d.path());
  // A name with a slash or a blank is refused with an error that names the setting, not with the
  // message for a missing list.
  for (const char* bad : {"../NODELIST", "FSX NET", "A/B"}) {
    ::setenv("TWK_NODELIST_NAME", bad, 1);
    EXPECT_NE(ErrorOf([&] { NodeListScan(d.path()); }).find("TWK_NODELIST_NAME"), std::string::npos) << bad;
  }
  ::setenv("TWK_NODELIST_NAME", "", 1);
  // An empty setting counts as none, so the default name applies.
  EXPECT_EQ(NodeListName(), "NODELIST");
  ::unsetenv("TWK_NODELIST_NAME");
  EXPECT_EQ(NodeListScan(d.path()), d / "NODELIST.365");
}

TEST(NodelistScan, UnreadableDirectoryNamesIt) {
  ScratchDir d;
  // The message must hold the path; "(no error)" would not, so a scan that quietly returned would
  // fail here too.
  std::string why = ErrorOf([&] { NodeListScan(d / "missing"); });
  EXPECT_NE(why.find(d / "missing"), std::string::npos) << why;
}

// Run from the home directory, a relative node-list directory gives a path
// that opens from there (it is applied once, not twice).
TEST(NodelistScan, RelativeDirectoryGivesAPathThatOpensFromHome) {
  ScratchDir d;
  ::mkdir((d / "nl").c_str(), 0755);
  d.Write("nl/NODELIST.005", ",1,A,B,C,D,300\r\n,2,A,B,C,D,300\r\n");
  // The working directory belongs to the whole process. It is saved here and put back before the
  // results are checked, so a failed check cannot leave later tests in the scratch folder.
  char old[4096];
  ASSERT_NE(::getcwd(old, sizeof old), nullptr);
  ASSERT_EQ(::chdir(d.path().c_str()), 0);
  std::string path = NodeListScan("nl");
  // Starts at -1 so that a count that threw cannot pass for a result.
  long long lines = -1;
  EXPECT_NO_THROW(lines = CountLines(path));
  ASSERT_EQ(::chdir(old), 0);
  // The directory stands in the path once; applied twice it would read nl/nl/NODELIST.005 and fail
  // to open.
  EXPECT_EQ(path, "nl/NODELIST.005");
  EXPECT_EQ(lines, 2);
}

TEST(NodelistDat, WriteReplacesAndReadTakesTheFirstNumber) {
  ScratchDir d;
  // The old content is longer than the new, so a write that did not replace the whole file would
  // leave some of it behind.
  d.Write("TWK.DAT", " 99999\r\nold\r\n");
  WriteDat(d.path(), 345);
  // The blank before the number stands where a minus sign would go.
  EXPECT_EQ(d.Read("TWK.DAT"), " 345\r\n");
  long long n = 0;
  EXPECT_TRUE(ReadDat(d.path(), n));
  EXPECT_EQ(n, 345);
  WriteDat(d.path(), 0);
  EXPECT_EQ(d.Read("TWK.DAT"), " 0\r\n");
  // nothing but TWK.DAT is left behind by the temporary-file write
  std::vector<std::string> names;
  if (DIR* dir = ::opendir(d.path().c_str())) {
    // The filter drops "." and ".." but keeps a name such as ".tmp", so a hidden leftover is
    // noticed as well.
    while (dirent* e = ::readdir(dir))
      if (e->d_name[0] != '.' || (e->d_name[1] && e->d_name[1] != '.')) names.push_back(e->d_name);
    ::closedir(dir);
  }
  EXPECT_EQ(names, std::vector<std::string>{"TWK.DAT"});
}

TEST(NodelistDat, ReadCases) {
  // The number must stand on the first line, after blanks at most, and whatever follows it is
  // ignored: "  12 lines" gives 12. An empty first line, a leading letter or byte 26 means there
  // is no number. The last row does not fit in 32 bits.
  struct Case {
    const char* bytes;
    bool ok;
    long long want;
  } cases[] = {
      {" 345\r\n", true, 345}, {"345", true, 345},        {"  12 lines\r\n", true, 12},
      {"-5\r\n", true, -5},    {" 7.0\r\n", true, 7},     {"", false, 0},
      {"\r\n 5\r\n", false, 0}, {"abc 5\r\n", false, 0},  {"\x1a 5", false, 0},
      {" 3000000000\r\n", true, 3000000000LL},
  };
  for (const Case& c : cases) {
    ScratchDir d;
    d.Write("TWK.DAT", c.bytes);
    // No row expects -99, so a read that reports success without setting n is caught.
    long long n = -99;
    EXPECT_EQ(ReadDat(d.path(), n), c.ok) << c.bytes;
    if (c.ok) {
      EXPECT_EQ(n, c.want) << c.bytes;
    }
  }
  ScratchDir empty;
  long long n = 0;
  // A folder without TWK.DAT gives false and not an exception.
  EXPECT_FALSE(ReadDat(empty.path(), n));
}

TEST(NodelistLogFile, AppendsWholeLinesInOrder) {
  ScratchDir d;
  // No TWK.LOG exists yet, so the first call has to create it and the second must add to it.
  AppendLog(d.path(), "one\r\n");
  AppendLog(d.path(), "two\r\n");
  EXPECT_EQ(d.Read("TWK.LOG"), "one\r\ntwo\r\n");
}

TEST(NodelistLogFile, RecordLineCountWritesDatAndOneCounterLine) {
  ScratchDir d;
  d.Write("TWK.LOG", "earlier\r\n");
  // One time value serves both the call and the expected line; asking the clock twice could give
  // two different seconds.
  std::time_t t = std::time(nullptr);
  RecordLineCount(d.path(), 2, t);
  EXPECT_EQ(d.Read("TWK.DAT"), " 2\r\n");
  // The comparison covers the whole log, so the earlier text must survive and exactly one line
  // must follow it.
  EXPECT_EQ(d.Read("TWK.LOG"), "earlier\r\n" + CounterLogLine(t));
}

// When TWK.DAT cannot be written the log must not claim it was updated.
TEST(NodelistLogFile, FailedDatWriteLogsNothing) {
  ScratchDir d;
  ::mkdir((d / "TWK.DAT").c_str(), 0755);  // a directory cannot be replaced by a file
  // The file inside keeps the directory from being empty, so it cannot simply be removed to make
  // room either.
  d.Write("TWK.DAT/keep", "x");
  EXPECT_THROW(RecordLineCount(d.path(), 5, std::time(nullptr)), FatalError);
  // TWK.DAT has to be written before the log is touched. In the opposite order the error would
  // still be thrown, but a log with a false entry would exist.
  EXPECT_FALSE(d.Exists("TWK.LOG"));
}

}  // namespace
}  // namespace twk
