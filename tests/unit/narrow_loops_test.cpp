// With TWK_TEST_NARROW_LOOPS=1 in the environment the node-list scans run
// their narrow loops (16 bytes at a time, as on a processor without AVX2),
// so the same tests check the code such machines run. CTest runs the scan
// suites a second time this way (unit.narrow_loops, tests/CMakeLists.txt).
#include <cstdlib>
#include <cstring>

#include <gtest/gtest.h>

#include "app/nodelist/wide_loops.h"

namespace {

class NarrowLoops : public ::testing::Environment {
 public:
  void SetUp() override {
    const char* v = std::getenv("TWK_TEST_NARROW_LOOPS");
    if (v == nullptr || std::strcmp(v, "1") != 0) return;
    twk::UseWideLoops(false);
    ASSERT_FALSE(twk::WideLoops()) << "the narrow loops could not be chosen";
  }
};

[[maybe_unused]] ::testing::Environment* const kNarrowLoops = ::testing::AddGlobalTestEnvironment(new NarrowLoops);

}  // namespace
