// What an outside program says on its error output, held until it has
// ended: whole lines, however the output was cut into reads, and a bound on
// how many are kept.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "doorkit/kit.h"

namespace twk {
namespace {

using Lines = std::vector<std::string>;

Lines Held(const std::vector<std::string>& reads, bool ended) {
  ProgramMessages held;
  for (const std::string& r : reads) HoldProgramMessages(held, r, false);
  if (ended) HoldProgramMessages(held, "", true);
  return held.lines;
}

TEST(ProgramMessages, WholeLinesWhateverTheReads) {
  const struct {
    const char* name;
    std::vector<std::string> reads;
    bool ended;
    Lines lines;
  } cases[] = {
      {"one line", {"sz: skipped: NODES.LST\n"}, false, {"sz: skipped: NODES.LST"}},
      {"cut anywhere", {"dsz: can", "not run sz: No such", " file\nsecond\r\n"}, false,
       {"dsz: cannot run sz: No such file", "second"}},
      {"CR, LF and empty lines", {"a\r\rb\n\nc\r"}, false, {"a", "b", "c"}},
      {"an unfinished line waits", {"no end yet"}, false, {}},
      {"and is taken at the end", {"no end yet"}, true, {"no end yet"}},
      {"nothing at all", {}, true, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(Held(c.reads, c.ended), c.lines) << c.name;
}

TEST(ProgramMessages, TheLatestAreKeptAndTheRestCounted) {
  ProgramMessages held;
  for (int i = 1; i <= 45; ++i) HoldProgramMessages(held, "line " + std::to_string(i) + "\n", false);
  const Lines told = TakeProgramMessages(held);
  ASSERT_EQ(told.size(), ProgramMessages::kHeldLines + 1);
  EXPECT_EQ(told.front(), "(5 earlier lines of the program's left out)");
  EXPECT_EQ(told[1], "line 6");
  EXPECT_EQ(told.back(), "line 45");
  // Taken, they are gone.
  EXPECT_TRUE(TakeProgramMessages(held).empty());
  // A line without an end longer than 4096 bytes is not waited for.
  HoldProgramMessages(held, std::string(5000, 'x'), false);
  EXPECT_EQ(held.lines, Lines{std::string(5000, 'x')});
}

}  // namespace
}  // namespace twk
