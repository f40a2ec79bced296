// The node list: the line counter, the search scan with its progress cells,
// the field split and the three result formats, each checked against a plain
// reference written from the rules of the file formats. The block size of
// the readers is small and varied, so lines straddle blocks everywhere.
//
// Input: format byte, block-size byte, two bytes of TWK.DAT count, the
// search text (length-prefixed), then the node list itself.
#include <cstdint>
#include <string>
#include <vector>

#include "app/nodelist/nodelist.h"
#include "doorkit/textio.h"
#include "tests/fuzz/fuzz_common.h"

namespace {

using twk::fuzz::Input;
using twk::fuzz::ReferenceLines;
using twk::fuzz::ScratchDir;
using twk::fuzz::UpperAz;

// Cut at the first seven commas; missing fields empty.
std::vector<std::string> ReferenceFields(const std::string& line) {
  std::vector<std::string> f;
  std::size_t start = 0;
  while (f.size() < 7) {
    std::size_t comma = line.find(',', start);
    if (comma == std::string::npos) break;
    f.push_back(line.substr(start, comma - start));
    start = comma + 1;
  }
  f.push_back(line.substr(start));  // the rest: the next field, or the flags
  f.resize(8);
  return f;
}

// The result lines of one entry as the tab-stop rule lays them out.
class Layout {
 public:
  void Put(const std::string& s) {
    out_ += s;
    len_ += s.size();
  }
  void Tab(std::size_t col) {
    if (len_ + 1 < col) {
      out_.append(col - 1 - len_, ' ');
    } else if (len_ + 1 > col) {
      out_ += "\r\n";
      out_.append(col - 1, ' ');
    }
    len_ = col - 1;
  }
  void End() {
    out_ += "\r\n";
    len_ = 0;
  }
  const std::string& text() const { return out_; }

 private:
  std::string out_;
  std::size_t len_ = 0;
};

std::string ReferenceEntry(const std::string& line, char choice) {
  if (choice == '3') return line + "\r\n";
  std::vector<std::string> f = ReferenceFields(line);
  // Fields: 0 keyword, 1 node, 2 system, 3 location, 4 sysop, 5 phone,
  // 6 baud, 7 flags.
  Layout l;
  l.Put(f[2]);
  l.Tab(35);
  l.Put(f[5]);
  l.Tab(53);
  l.Put(f[3]);
  l.End();
  if (choice == '2') {
    l.Put(f[4]);
    l.Tab(35);
    l.Put(f[6]);
    l.Tab(53);
    l.Put(f[7]);
    l.End();
    l.End();
  }
  return l.text();
}

struct Event {
  bool cell;
  int n, percent;
  std::string line;
  bool operator==(const Event& o) const {
    return cell == o.cell && n == o.n && percent == o.percent && line == o.line;
  }
};

std::string Describe(const std::vector<Event>& ev, std::size_t at) {
  if (at >= ev.size()) return "<end>";
  const Event& e = ev[at];
  return e.cell ? "cell " + std::to_string(e.n) + " at " + std::to_string(e.percent) + "%"
                : "match [" + e.line + "]";
}

// The search as the door describes it: the line counter starts at 1 and is
// raised after every line read; a cell fills when it equals the threshold
// (which starts at the step and grows by it) while fewer than 50 are filled;
// then the line is tested, up to its first kLineBound bytes.
std::vector<Event> ReferenceSearch(const std::vector<std::string>& lines, const std::string& needle,
                                   long long total) {
  std::vector<Event> ev;
  const long long step = total / 50;
  long long threshold = step, counter = 1;
  int cells = 0;
  for (const std::string& whole : lines) {
    const std::string line = whole.substr(0, twk::kLineBound);
    ++counter;
    if (counter == threshold && cells < 50) {
      ev.push_back({true, cells, 2 * (cells + 1), {}});
      ++cells;
      threshold += step;
    }
    if (!line.empty() && line[0] == ';') continue;
    if (UpperAz(line).find(needle) != std::string::npos) ev.push_back({false, 0, 0, line});
  }
  return ev;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  Input in(data, size);
  const char choice = static_cast<char>('1' + in.Byte() % 3);
  const uint8_t bs = in.Byte();
  const std::size_t blockSize = bs < 128 ? 1 + bs % 64 : twk::kScanBlockSize;
  const long long total = in.Range(0, 1023);
  const std::string needle = UpperAz(in.Text(25));
  const std::string list = in.Rest();

  ScratchDir& dir = ScratchDir::Get();
  const std::string path = dir.File("NODELIST.123");
  ScratchDir::WriteFile(path, list);
  const std::vector<std::string> lines = ReferenceLines(list);

  // The counter, with and without the per-line callback.
  const long long counted = twk::CountLines(path, {}, blockSize);
  FUZZ_CHECK(counted == static_cast<long long>(lines.size()),
             std::to_string(counted) + " lines counted, " + std::to_string(lines.size()) + " there");
  long long calls = 0;
  const long long counted2 = twk::CountLines(
      path,
      [&](long long n) {
        ++calls;
        FUZZ_CHECK(n == calls, "per-line count in order");
      },
      blockSize);
  FUZZ_CHECK(counted2 == counted && calls == counted, "per-line counter agrees");

  // The search and its progress cells, in the order they happen.
  std::vector<Event> got;
  twk::ScanCallbacks cb;
  cb.onCell = [&](int n, int percent) { got.push_back({true, n, percent, {}}); };
  cb.onMatch = [&](std::string_view line) { got.push_back({false, 0, 0, std::string(line)}); };
  const long long matches = twk::SearchScan(path, needle, total, cb, blockSize);
  const std::vector<Event> want = ReferenceSearch(lines, needle, total);
  std::size_t wantMatches = 0;
  for (const Event& e : want) wantMatches += e.cell ? 0 : 1;
  FUZZ_CHECK(matches == static_cast<long long>(wantMatches),
             std::to_string(matches) + " matches, " + std::to_string(wantMatches) + " expected");
  for (std::size_t i = 0; i < std::max(got.size(), want.size()); ++i)
    FUZZ_CHECK(i < got.size() && i < want.size() && got[i] == want[i],
               "event " + std::to_string(i) + ": got " + Describe(got, i) + ", expected " +
                   Describe(want, i));

  // Every line: the field split and the entry of each format.
  for (const std::string& line : lines) {
    const twk::NodeFields f = twk::SplitNodeLine(line);
    const std::vector<std::string> r = ReferenceFields(line);
    const std::string_view parts[8] = {f.keyword, f.node, f.system, f.location,
                                       f.sysop,   f.phone, f.baud,  f.flags};
    for (int i = 0; i < 8; ++i)
      FUZZ_CHECK(parts[i] == r[static_cast<std::size_t>(i)], "field " + std::to_string(i) + " of [" + line + "]");
    std::string entry;
    twk::FormatEntry(entry, line, choice);
    FUZZ_CHECK(entry == ReferenceEntry(line, choice), std::string("format ") + choice + " of [" + line + "]");
  }
  return 0;
}
