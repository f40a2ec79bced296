// The mapped windows of a file and their guard against a file cut short.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "doorkit/fileio.h"
#include "tests/support/scratch_dir.h"

namespace twk {
namespace {

// A file of n bytes of c at path; its descriptor, open for reading.
int FileOf(const std::string& path, std::size_t n, char c) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return -1;
  const std::string bytes(n, c);
  std::fwrite(bytes.data(), 1, bytes.size(), f);
  std::fclose(f);
  return ::open(path.c_str(), O_RDWR);
}

// A bus error that is no page of the mapped window is not the guard's: it
// goes to the handler that was there before the windows were opened (the
// door's own, which puts the caller's and the SysOp's terminals back), as
// if the guard had never been set.
TEST(PlatformMappedWindows, ABusErrorElsewhereGoesToTheHandlerThereBefore) {
  testing::ScratchDir scratch{"twk-mapped"};
  const std::string list = scratch.path() + "/NODELIST.123";
  const std::string other = scratch.path() + "/other.bin";
  EXPECT_EXIT(
      {
        struct sigaction before {};
        before.sa_handler = [](int) { _exit(3); };
        sigemptyset(&before.sa_mask);
        sigaction(SIGBUS, &before, nullptr);
        const int fd = FileOf(list, 8192, 'x');
        file::MappedWindows windows;
        if (fd < 0 || !windows.Open(fd, 26)) _exit(1);
        const unsigned char* p;
        std::size_t len;
        if (!windows.Next(8192, p, len) || len != 8192) _exit(1);
        // Another mapping whose file is cut short: a real bus error at an
        // address outside the window.
        const int ofd = FileOf(other, 8192, 'y');
        void* m = ::mmap(nullptr, 8192, PROT_READ, MAP_SHARED, ofd, 0);
        if (m == MAP_FAILED || ::ftruncate(ofd, 0) != 0) _exit(1);
        const volatile unsigned char* q = static_cast<const unsigned char*>(m);
        (void)q[100];
        _exit(0);
      },
      ::testing::ExitedWithCode(3), "");
}

// The guard's own case: a list cut short under a mapped window reads as the
// fill byte from the page where it now ends.
TEST(PlatformMappedWindows, AFileCutShortReadsAsTheFillByte) {
  testing::ScratchDir scratch{"twk-mapped"};
  const int fd = FileOf(scratch.path() + "/NODELIST.123", 3 * 4096, 'x');
  ASSERT_GE(fd, 0);
  {
    file::MappedWindows windows;
    ASSERT_TRUE(windows.Open(fd, 26));
    const unsigned char* p;
    std::size_t len;
    ASSERT_TRUE(windows.Next(3 * 4096, p, len));
    ASSERT_EQ(len, 3u * 4096);
    ASSERT_EQ(::ftruncate(fd, 4096 + 10), 0);
    EXPECT_EQ(p[0], 'x');
    EXPECT_EQ(p[4096 + 9], 'x');
    EXPECT_EQ(p[2 * 4096], 26);
    EXPECT_EQ(p[3 * 4096 - 1], 26);
  }
  ::close(fd);
}

}  // namespace
}  // namespace twk
