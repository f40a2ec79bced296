// FileExists: exactly one ordinary, visible file must match.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "doorkit/kit.h"
#include "tests/support/scratch_dir.h"

namespace twk {
namespace {

class PlatformFileExists : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : {"a.txt", "b.txt", "ab", "[a]x", "NODELIST.123", ".hidden"}) Touch(name);
    ASSERT_EQ(mkdir((dir_ + "/sub").c_str(), 0755), 0);
    ASSERT_EQ(mkdir((dir_ + "/NODELIST.DIR").c_str(), 0755), 0);
    Touch("sub/inner.dat");
  }
  void Touch(const std::string& name) {
    FILE* f = std::fopen((dir_ + "/" + name).c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fclose(f);
  }
  testing::ScratchDir scratch_{"twk-files"};
  const std::string dir_ = scratch_.path();
};

TEST_F(PlatformFileExists, Table) {
  const struct {
    const char* pattern;
    int expected;
  } cases[] = {
      {"a.txt", 1},
      {"missing.txt", 0},
      {"*.txt", 0},          // two files match
      {"a.*", 1},
      {"?.txt", 0},
      {"b?txt", 1},
      {"sub", 0},            // a directory
      {"s*", 0},             // matches only a directory
      {"NODELIST.*", 1},     // a file and a directory: only the file counts
      {"sub/*.dat", 1},
      {"s?b/inner.dat", 0},  // wildcards count in the last component only
      {".hidden", 0},
      {"*hidden", 0},
      {"[a]*", 1},           // brackets are plain characters
      {"[a]x", 1},
      {"", 0},
  };
  for (const auto& c : cases) {
    std::string path = c.pattern[0] ? dir_ + "/" + c.pattern : std::string();
    EXPECT_EQ(FileExists(path), c.expected) << c.pattern;
  }
}

}  // namespace
}  // namespace twk
