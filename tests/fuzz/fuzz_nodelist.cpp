// The node list: the line counter, the search scan with its progress cells
// and the field split, each checked against a plain reference written from
// the rules of the file formats, and the three result formats, checked for
// the properties of their layout. The block size of
// the readers is small and varied, so lines straddle blocks everywhere, or a
// page or two, so that the search maps the list in windows.
//
// Input: format byte (its top bit: the narrow loops), block-size byte, two
// bytes of TWK.DAT count, the search text (length-prefixed), then the node
// list itself.
#include <cstdint>
#include <string>
#include <vector>

#include "app/nodelist/nodelist.h"
#include "app/nodelist/wide_loops.h"
#include "doorkit/textio.h"
#include "tests/fuzz/fuzz_common.h"
#include "tests/support/reference_scan.h"

namespace {

using twk::fuzz::Input;
using twk::fuzz::ReferenceFields;
using twk::fuzz::ReferenceLines;
using twk::fuzz::ScratchDir;
using twk::fuzz::UpperAz;
using twk::testing::ScanEvent;

// What is wrong with an entry of format 1 or 2 (f: the line's fields),
// read off the bytes the formatter wrote: "" when nothing is. Fields never
// hold CR or LF (they come from lines), so every line end in an entry is
// the layout's. Each row of the entry (one in format 1; two and an empty
// line in format 2) holds its three fields whole and in order; the second
// starts at column 35 and the third at column 53 of the line it stands on;
// between two fields stand blanks only, or, when the text before has
// passed the column already, one line end and then blanks only.
std::string EntryFault(const std::string& entry, const std::vector<std::string>& f, char choice) {
  std::size_t at = 0, lineStart = 0;
  auto holds = [&](const std::string& text) { return entry.compare(at, text.size(), text) == 0; };
  std::string fault;
  auto row = [&](const std::string& a, const std::string& b, const std::string& c) {
    const std::string* fields[3] = {&a, &b, &c};
    const std::size_t columns[3] = {1, 35, 53};
    for (int i = 0; i < 3 && fault.empty(); ++i) {
      const std::string which = "field " + std::to_string(i + 1) + " of a row";
      if (i > 0) {
        if (at - lineStart > columns[i] - 1) {
          if (!holds("\r\n")) fault = which + " is not on a new line";
          at += 2;
          lineStart = at;
        }
        while (at < entry.size() && entry[at] == ' ' && at - lineStart < columns[i] - 1) ++at;
        if (fault.empty() && at - lineStart != columns[i] - 1)
          fault = which + " starts at column " + std::to_string(at - lineStart + 1);
      }
      if (fault.empty() && !holds(*fields[i])) fault = which + " is not whole";
      at += fields[i]->size();
    }
    if (fault.empty() && !holds("\r\n")) fault = "a row does not end in CR LF";
    at += 2;
    lineStart = at;
  };
  row(f[2], f[5], f[3]);  // system, phone, location
  if (choice == '2') {
    row(f[4], f[6], f[7]);  // SysOp, baud, flags
    if (fault.empty() && !holds("\r\n")) fault = "no empty line after the two rows";
    at += 2;
  }
  if (fault.empty() && at != entry.size()) fault = "bytes after the entry";
  return fault;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  Input in(data, size);
  // The format, and in the top bit the scans' narrow loops (those of a
  // processor without AVX2) instead of the wide ones.
  const uint8_t fb = in.Byte();
  const char choice = static_cast<char>('1' + (fb & 0x7f) % 3);
  twk::UseWideLoops((fb & 0x80) == 0);
  const uint8_t bs = in.Byte();
  // Small reads, mapped windows of a page or two, the default block.
  const std::size_t blockSize = bs < 128 ? 1 + bs % 64 : bs < 192 ? 4096 * (1 + bs % 2) : twk::kScanBlockSize;
  const long long total = in.Range(0, 1023);
  const std::string needle = UpperAz(in.Text(25));
  const std::string list = in.Rest();

  ScratchDir& dir = ScratchDir::Get();
  const std::string path = dir.List(list);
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
  std::vector<ScanEvent> got;
  twk::ScanCallbacks cb;
  cb.onCell = [&](int n, int percent) { got.push_back({true, n, percent, {}}); };
  cb.onMatch = [&](std::string_view line) { got.push_back({false, 0, 0, std::string(line)}); };
  const long long matches = twk::SearchScan(path, needle, total, cb, blockSize);
  const std::vector<ScanEvent> want = twk::testing::ReferenceScan(lines, needle, total);
  std::size_t wantMatches = 0;
  for (const ScanEvent& e : want) wantMatches += e.cell ? 0 : 1;
  FUZZ_CHECK(matches == static_cast<long long>(wantMatches),
             std::to_string(matches) + " matches, " + std::to_string(wantMatches) + " expected");
  twk::fuzz::CheckScanEvents(got, want, "search");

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
    FUZZ_CHECK(entry.size() <= twk::MaxEntrySize(line.size()), "the entry fits the room it is given");
    if (choice == '3') {
      FUZZ_CHECK(entry == line + "\r\n", "format 3 of [" + line + "] is the line");
    } else {
      const std::string fault = EntryFault(entry, r, choice);
      FUZZ_CHECK(fault.empty(), std::string("format ") + choice + " of [" + line + "]: " + fault);
    }
  }
  return 0;
}
