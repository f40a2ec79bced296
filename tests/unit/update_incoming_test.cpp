// twk-update's intake, with the bounds made small: what one archive and
// one run may read, and what is kept of each archive between runs.
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/scratch_dir.h"
#include "update/incoming.h"

namespace twk {
namespace {

std::string Fixture(const std::string& name) {
  std::ifstream in(std::string(TWK_FIXTURES) + "/nodelists/" + name, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// A plain ustar archive of (name, bytes) members.
std::string Tar(const std::vector<std::pair<std::string, std::string>>& members) {
  std::string out;
  for (const auto& [name, data] : members) {
    std::string h(512, '\0');
    name.copy(&h[0], 99);
    auto octal = [&](std::size_t at, std::size_t width, unsigned long long v) {
      char buf[32];
      std::snprintf(buf, sizeof buf, "%0*llo", static_cast<int>(width - 1), v);
      std::string(buf).copy(&h[at], width - 1);
    };
    octal(100, 8, 0644);
    octal(108, 8, 0);
    octal(116, 8, 0);
    octal(124, 12, data.size());
    octal(136, 12, 1700000000);
    h[156] = '0';
    std::string("ustar").copy(&h[257], 5);
    h[263] = '0';
    h[264] = '0';
    std::string(8, ' ').copy(&h[148], 8);
    unsigned sum = 0;
    for (unsigned char c : h) sum += c;
    char buf[16];
    std::snprintf(buf, sizeof buf, "%06o", sum);
    std::string(buf, 7).copy(&h[148], 7);
    out += h + data + std::string((512 - data.size() % 512) % 512, '\0');
  }
  return out + std::string(1024, '\0');
}

IncomingReport Take(const testing::ScratchDir& dir, IncomingOptions options) {
  return TakeIncoming(dir / "lists", "NODELIST", "NODEDIFF", options);
}

TEST(Incoming, AnArchiveIsBoundByEveryByteReadOutOfItThoseBeforeTheListToo) {
  testing::ScratchDir dir;
  ::mkdir((dir / "lists").c_str(), 0755);
  const std::string old = Fixture("NODELIST.351"), next = Fixture("NODELIST.358");
  dir.Write("lists/NODELIST.351", old);
  dir.Write("lists/NODELIST.T58", Tar({{"PADDING.BIN", std::string(3000, '\0')}, {"NODELIST.358", next}}));
  IncomingOptions o;
  o.archiveBytes = 2048;
  IncomingReport r = Take(dir, o);
  ASSERT_EQ(r.faults.size(), 1u);
  EXPECT_EQ(r.faults[0], "NODELIST.T58 holds more than 2 KiB (the bound per archive); nothing was taken from it");
  o.archiveBytes = 3000 + static_cast<long long>(next.size());
  r = Take(dir, o);
  EXPECT_TRUE(r.faults.empty()) << r.faults[0];
  EXPECT_EQ(dir.Read("lists/NODELIST.358"), next);
}

TEST(Incoming, ARunPastItsBoundLeavesTheRestForTheNextRunWhichReadsOnlyThose) {
  testing::ScratchDir dir;
  ::mkdir((dir / "lists").c_str(), 0755);
  const std::string old = Fixture("NODELIST.351"), next = Fixture("NODELIST.358");
  dir.Write("lists/NODELIST.344", old);
  dir.Write("lists/NODELIST.T51", Tar({{"NODELIST.351", old}}));
  dir.Write("lists/NODELIST.T58", Tar({{"NODELIST.358", next}}));
  IncomingOptions o;
  o.memoryFile = dir / "TWK.INC";
  o.runBytes = static_cast<long long>(old.size() + next.size() / 2);
  std::vector<std::string> told;
  o.onFault = [&](const std::string& f) { told.push_back(f); };
  IncomingReport r = Take(dir, o);
  ASSERT_EQ(r.faults.size(), 1u);
  EXPECT_EQ(r.faults[0], "NODELIST.T58 was not read: this run has read " + std::to_string(o.runBytes) +
                             " bytes out of archives (the bound per run); a later run reads it");
  EXPECT_EQ(told, r.faults);  // told as it was decided
  ASSERT_EQ(r.notes.size(), 1u) << r.notes[0] << " / " << r.notes[1];
  EXPECT_EQ(r.notes[0], "Took NODELIST.351 from NODELIST.T51.");
  // The next run knows what NODELIST.T51 holds without reading it, so its
  // bound is left for NODELIST.T58.
  r = Take(dir, o);
  EXPECT_TRUE(r.faults.empty()) << r.faults[0];
  ASSERT_EQ(r.notes.size(), 1u);
  EXPECT_EQ(r.notes[0], "Took NODELIST.358 from NODELIST.T58.");
  EXPECT_EQ(dir.Read("lists/NODELIST.358"), next);
}

}  // namespace
}  // namespace twk
