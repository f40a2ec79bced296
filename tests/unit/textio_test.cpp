// Writing the door's files: the mode every file is made with, and appends to
// a shared log that always leave it ending in a whole line; reading them: a
// pipe or device in a file's place is refused, never waited on.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <string>

#include <gtest/gtest.h>

#include "doorkit/textio.h"
#include "tests/support/file_size_limit.h"
#include "tests/support/scratch_dir.h"

namespace twk {
namespace {

using testing::FileSizeLimit;
using testing::ScratchDir;

unsigned ModeOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 0777;
}

// Every file is made with 0666 and the umask decides.
TEST(FileMode, TheUmaskDecides) {
  for (mode_t mask : {mode_t{022}, mode_t{077}, mode_t{007}, mode_t{002}}) {
    ScratchDir d;
    const mode_t old = ::umask(mask);
    WriteFileAtomic(d / "TWK.DAT", " 1\r\n");
    AppendFileLine(d / "TWK.LOG", "line\r\n");
    std::string name;
    const int fd = CreateUniqueFile(d.path(), ".part-", name);
    ::umask(old);
    ASSERT_GE(fd, 0);
    ::close(fd);
    const unsigned want = 0666 & ~mask;
    EXPECT_EQ(ModeOf(d / "TWK.DAT"), want) << std::oct << mask;
    EXPECT_EQ(ModeOf(d / "TWK.LOG"), want) << std::oct << mask;
    EXPECT_EQ(ModeOf(name), want) << std::oct << mask;
    EXPECT_EQ(name.rfind(d.path() + "/.part-", 0), 0u) << name;
  }
}

TEST(FileMode, UniqueNamesNeverReuseAFile) {
  ScratchDir d;
  std::string a, b;
  const int fa = CreateUniqueFile(d.path(), "x", a), fb = CreateUniqueFile(d.path(), "x", b);
  ASSERT_GE(fa, 0);
  ASSERT_GE(fb, 0);
  EXPECT_NE(a, b);
  ::close(fa);
  ::close(fb);
  EXPECT_EQ(CreateUniqueFile(d / "missing", "x", a), -1);
}

const std::string kLine = "Ann Lee Searched 3 Entries.                      13:30:05  01-09-2024\r\n";

// A line the disk has no room for is cut back, so the file still ends in a
// whole line; the next one, once there is room, stands on its own.
TEST(AppendFileLine, ALineWrittenInPartIsCutBack) {
  ScratchDir d;
  const std::string path = d / "TWK.LOG";
  AppendFileLine(path, kLine);
  {
    FileSizeLimit full(kLine.size() + 10);
    EXPECT_THROW(AppendFileLine(path, kLine), FatalError);  // 10 bytes would fit
    EXPECT_EQ(d.Read("TWK.LOG"), kLine);
    FileSizeLimit fuller(kLine.size());
    EXPECT_THROW(AppendFileLine(path, kLine), FatalError);  // nothing fits
    EXPECT_EQ(d.Read("TWK.LOG"), kLine);
  }
  AppendFileLine(path, kLine);
  EXPECT_EQ(d.Read("TWK.LOG"), kLine + kLine);
}

// A torn last line (left by a writer that died before it could cut it back)
// is cut off before the next line goes on; a tail that is not one of ours
// (no line end in its last 4 KiB) is left alone.
TEST(AppendFileLine, ATornLastLineIsCutOff) {
  struct Case {
    const char* name;
    std::string before, after;
  } cases[] = {
      {"torn after whole lines", kLine + kLine + "First Caller Sear", kLine + kLine + kLine},
      {"torn between CR and LF", kLine + kLine.substr(0, kLine.size() - 1), kLine + kLine},
      {"only a torn line", "First Caller", kLine},
      {"empty", "", kLine},
      {"whole", kLine, kLine + kLine},
      {"LF ends", "a\nb\n", "a\nb\n" + kLine},
      {"a long foreign tail", kLine + std::string(5000, 'x'), kLine + std::string(5000, 'x') + kLine},
  };
  for (const Case& c : cases) {
    ScratchDir d;
    d.Write("TWK.LOG", c.before);
    AppendFileLine(d / "TWK.LOG", kLine);
    EXPECT_EQ(d.Read("TWK.LOG"), c.after) << c.name;
  }
}

TEST(AppendFileLine, AFolderInItsPlaceNamesThePath) {
  ScratchDir d;
  ::mkdir((d / "TWK.LOG").c_str(), 0755);
  try {
    AppendFileLine(d / "TWK.LOG", kLine);
    ADD_FAILURE() << "no error";
  } catch (const FatalError& e) {
    EXPECT_NE(std::string(e.what()).find(d / "TWK.LOG"), std::string::npos) << e.what();
  }
}

// A pipe with no writer would keep open() waiting for ever (twk --check on a
// TWK.CFG that is a pipe never answered). The wait here is bounded: should
// the reader wait, a writer is opened so that the test can end.
TEST(TextReaderOpen, APipeOrADeviceIsRefusedNotWaitedOn) {
  ScratchDir d;
  const std::string fifo = d / "TWK.CFG";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  auto opened = std::async(std::launch::async, [&fifo] {
    try {
      TextReader in(fifo);
      return std::string("opened");
    } catch (const FatalError& e) {
      return std::string(e.what());
    }
  });
  if (opened.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
    const int writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
    opened.wait();
    if (writer >= 0) ::close(writer);
    FAIL() << "the reader waited for a writer of the pipe";
  }
  EXPECT_EQ(opened.get(), "cannot open " + fifo + ": not an ordinary file");
  try {
    TextReader in("/dev/null");
    ADD_FAILURE() << "a device was opened";
  } catch (const FatalError& e) {
    EXPECT_STREQ(e.what(), "cannot open /dev/null: not an ordinary file");
  }
}

}  // namespace
// A bounded log: below the bound lines go on; a file that has reached it is
// renamed to the old name (replacing the one there) and the line begins a
// new file, so the two never hold more than twice the bound and a line.
TEST(AppendBoundedLine, AFullLogBecomesTheOldOneAndANewOneBegins) {
  ScratchDir d;
  const std::string log = d / "TWKSYSOP.LOG", old = d / "TWKSYSOP.OLD";
  const long long bound = 3 * static_cast<long long>(kLine.size());
  for (int i = 0; i < 3; ++i) AppendBoundedLine(log, old, bound, kLine);
  EXPECT_EQ(d.Read("TWKSYSOP.LOG"), kLine + kLine + kLine);
  EXPECT_FALSE(d.Exists("TWKSYSOP.OLD"));
  AppendBoundedLine(log, old, bound, "fourth\n");
  EXPECT_EQ(d.Read("TWKSYSOP.OLD"), kLine + kLine + kLine);
  EXPECT_EQ(d.Read("TWKSYSOP.LOG"), "fourth\n");
  for (int i = 0; i < 40; ++i) AppendBoundedLine(log, old, bound, kLine);
  EXPECT_LE(static_cast<long long>(d.Read("TWKSYSOP.LOG").size()), bound + static_cast<long long>(kLine.size()));
  EXPECT_LE(static_cast<long long>(d.Read("TWKSYSOP.OLD").size()), bound + static_cast<long long>(kLine.size()));
  EXPECT_NE(d.Read("TWKSYSOP.OLD").find(kLine), std::string::npos);
  // A log that cannot be opened is an error, as for AppendFileLine.
  EXPECT_THROW(AppendBoundedLine(d / "missing/TWKSYSOP.LOG", d / "missing/TWKSYSOP.OLD", bound, kLine), FatalError);
}

}  // namespace twk
