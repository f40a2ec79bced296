// The two scans that give addresses, over a list written to a file and read
// in small blocks (lines straddle them everywhere) or in windows of a page
// or a few, each checked against a plain reading of the list one line at a
// time:
//  - the search by address (AddressScan), for a query of every form: its
//    matches (line and address, in order) among the progress cells, and the
//    long-line report, as the reference scan and the reference tracker give
//    them,
//    and, written in format 4 to a result file, the layout written the
//    plain way;
//  - the text search with the address output wired as the door wires it
//    (the runs to RunAddresses::Begin, the Zone line starts to ZoneStart,
//    each match added to the result file through RunAddresses::Entry):
//    each match's address is the reference tracker's for that line, and
//    each entry, and the result file as a whole, is the format-4 layout
//    written the plain way.
//
// Input: block-size byte, two bytes of default zone, two bytes of TWK.DAT
// count, query form byte (its top bit: the narrow loops), query pick byte,
// three numbers of two bytes for a query of its own, result-block byte, the
// search text (length-prefixed), then the node list itself.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "app/nodelist/address_scan.h"
#include "app/nodelist/nodelist.h"
#include "app/nodelist/wide_loops.h"
#include "tests/fuzz/fuzz_common.h"
#include "tests/fuzz/reference_address.h"
#include "tests/support/reference_scan.h"

namespace {

using twk::NodeAddress;
using twk::fuzz::CheckScanEvents;
using twk::fuzz::Input;
using twk::fuzz::RefAddressText;
using twk::fuzz::ReferenceFields;
using twk::fuzz::ReferenceLines;
using twk::fuzz::RefMatches;
using twk::fuzz::RefQuery;
using twk::fuzz::RefTracker;
using twk::fuzz::Same;
using twk::fuzz::ScratchDir;
using twk::fuzz::Shown;
using twk::fuzz::UpperAz;
using twk::testing::ScanEvent;

// Reads of 1 to 64 bytes, reads of odd sizes up to a few kilobytes, mapped
// windows of one to three pages, and the default window.
std::size_t BlockSize(uint8_t b) {
  if (b < 96) return 1 + b % 64;
  if (b < 160) return 65 + static_cast<std::size_t>(b - 96) * 37;
  if (b < 224) return 4096 * (1 + b % 3);
  return twk::kSearchBlockSize;
}

// What the reference reading knows of one line of the list.
struct RefLine {
  std::string seen;  // the part the scans look at (kLineBound bytes at most)
  bool comment = false;
  bool entry = false;
  NodeAddress at;
};

// The query of the given form: Z:N/F, N/F, Z:N/*, Z:* or Z:N/0, from the
// numbers of a.
std::string QueryFor(int form, const NodeAddress& a) {
  const std::string z = std::to_string(a.zone), n = std::to_string(a.net), f = std::to_string(a.node);
  switch (form) {
    case 0: return z + ":" + n + "/" + f;
    case 1: return n + "/" + f;
    case 2: return z + ":" + n + "/*";
    case 3: return z + ":*";
    default: return z + ":" + n + "/0";
  }
}

// Format 4 laid out the plain way: the address (nothing when the line is no
// entry), then system name, location, SysOp name and phone number at
// columns 13, 34, 50 and 66. A field whose column the line has passed
// already starts a new line, indented to that column.
std::string ModelAddressEntry(const NodeAddress* a, const std::string& line) {
  const std::vector<std::string> f = ReferenceFields(line);
  const std::string* fields[4] = {&f[2], &f[3], &f[4], &f[5]};
  const std::size_t columns[4] = {13, 34, 50, 66};
  std::string out = a ? RefAddressText(*a) : "";
  std::size_t col = out.size();  // characters on the current line
  for (int i = 0; i < 4; ++i) {
    const std::size_t want = columns[i] - 1;
    if (col > want) {
      out += "\r\n";
      col = 0;
    }
    out.append(want - col, ' ');
    out += *fields[i];
    col = want + fields[i]->size();
  }
  return out + "\r\n";
}

std::string ReadWhole(const std::string& path) {
  std::string s;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return s;
  char buf[65536];
  for (ssize_t r; (r = ::read(fd, buf, sizeof buf)) > 0;) s.append(buf, static_cast<std::size_t>(r));
  ::close(fd);
  return s;
}

void CheckResultFile(const std::string& path, const std::string& want, const std::string& what) {
  const std::string written = ReadWhole(path);
  FUZZ_CHECK(written == want, what + ": the result file holds " + std::to_string(written.size()) + " bytes [" +
                                  Shown(written.substr(0, 400)) + "], expected " + std::to_string(want.size()) +
                                  " [" + Shown(want.substr(0, 400)) + "]");
}

// The search by address against the reference: the reference scan with an
// empty text reports every line that is no comment, in order among the
// cells; of those, the entries the query asks for are the matches. The
// matches go to a result file in format 4, as the door's onAddressMatch
// adds them.
void CheckAddressScan(const std::string& path, const std::string& resultPath, const std::vector<std::string>& lines,
                      const std::vector<RefLine>& ref, const twk::AddressQuery& query, const std::string& queryText,
                      long defaultZone, long long total, std::size_t blockSize, std::size_t appendBlock) {
  long long wantLong = 0;
  const std::vector<ScanEvent> all = twk::testing::ReferenceScan(lines, "", total, &wantLong);
  std::vector<ScanEvent> want;
  std::string file;  // the result file, entry by entry
  std::size_t line = 0;
  long long wantMatches = 0;
  for (const ScanEvent& e : all) {
    if (e.cell) {
      want.push_back(e);
      continue;
    }
    while (ref[line].comment) ++line;
    const RefLine& r = ref[line++];
    FUZZ_CHECK(e.line == r.seen, "the reference scan and the reference lines agree");
    if (r.entry && RefMatches(query, r.at)) {
      want.push_back({false, 0, 0, RefAddressText(r.at) + " " + r.seen});
      file += ModelAddressEntry(&r.at, r.seen);
      ++wantMatches;
    }
  }

  std::vector<ScanEvent> got;
  long long gotLong = 0;
  int longCalls = 0;
  long long matches = 0;
  ::unlink(resultPath.c_str());
  {
    twk::ResultAppender results(resultPath, appendBlock);
    twk::ScanCallbacks cb;
    cb.onCell = [&](int n, int percent) {
      results.Flush();
      got.push_back({true, n, percent, {}});
    };
    cb.onAddressMatch = [&](std::string_view text, const NodeAddress& at) {
      results.Add(text, '4', &at);
      got.push_back({false, 0, 0, RefAddressText(at) + " " + std::string(text)});
    };
    cb.onLongLine = [&](long long n) {
      ++longCalls;
      gotLong = n;
    };
    matches = twk::AddressScan(path, query, defaultZone, total, cb, blockSize);
    results.Flush();
  }
  const std::string what = "search by address " + queryText + " (default zone " + std::to_string(defaultZone) +
                           ", block " + std::to_string(blockSize) + ")";
  CheckScanEvents(got, want, what);
  FUZZ_CHECK(matches == wantMatches, what + ": " + std::to_string(matches) + " matches counted, " +
                                         std::to_string(wantMatches) + " expected");
  FUZZ_CHECK(longCalls == (wantLong ? 1 : 0) && gotLong == wantLong,
             what + ": long line reported " + std::to_string(longCalls) + " times, as line " +
                 std::to_string(gotLong) + "; expected line " + std::to_string(wantLong));
  CheckResultFile(resultPath, file, what);
}

// The text search with the format-4 callbacks the door sets (SearchCallbacks
// in app/search.cpp): the runs and Zone starts to a RunAddresses, each
// match added to the result file through it. Two more RunAddresses, fed the
// same runs and Zone starts, give each match's address (Line) and its entry
// alone (Entry, in exactly the room it asks for, so that a write past it is
// seen). The matches and cells must be the reference scan's, every address
// the reference tracker's for that line, and every entry, in the result
// file too, the model's layout; the entry of the address search's form
// (FormatAddressEntryTo with the address given) as well.
void CheckTextSearchAddresses(const std::string& path, const std::string& resultPath,
                              const std::vector<std::string>& lines, const std::vector<RefLine>& ref,
                              const std::string& needle, long defaultZone, long long total, std::size_t blockSize,
                              std::size_t appendBlock) {
  struct Match {
    std::string line;
    bool entry;
    NodeAddress at;
    std::string text;   // RunAddresses::Entry's entry
    std::string given;  // FormatAddressEntryTo's, with the address Line gave
  };
  std::vector<ScanEvent> got;
  std::vector<Match> matched;
  long long gotLong = 0;
  int longCalls = 0;
  long long matches = 0;
  ::unlink(resultPath.c_str());
  {
    twk::ResultAppender results(resultPath, appendBlock);
    twk::RunAddresses door(defaultZone), plain(defaultZone), alone(defaultZone);
    twk::ScanCallbacks cb;
    cb.onCell = [&](int n, int percent) {
      results.Flush();
      got.push_back({true, n, percent, {}});
    };
    cb.onRun = [&](std::string_view run) {
      door.Begin(run);
      plain.Begin(run);
      alone.Begin(run);
    };
    cb.onZoneStart = [&](std::size_t at) {
      door.ZoneStart(at);
      plain.ZoneStart(at);
      alone.ZoneStart(at);
    };
    cb.onMatch = [&](std::string_view line) {
      results.Add(line, door);
      Match m;
      m.line = std::string(line);
      m.entry = plain.Line(line, m.at);
      const std::size_t room = twk::MaxEntrySize(line.size() + twk::kMaxAddressText) + twk::kAddressEntryScratch;
      const std::size_t most = room - twk::kAddressEntryScratch;
      std::unique_ptr<char[]> buf(new char[room]);
      char* end = alone.Entry(buf.get(), line);
      FUZZ_CHECK(end >= buf.get() && static_cast<std::size_t>(end - buf.get()) <= most,
                 "the entry of [" + Shown(m.line) + "] overruns its room");
      m.text.assign(buf.get(), static_cast<std::size_t>(end - buf.get()));
      end = twk::FormatAddressEntryTo(buf.get(), m.entry ? &m.at : nullptr, line);
      FUZZ_CHECK(end >= buf.get() && static_cast<std::size_t>(end - buf.get()) <= most,
                 "the entry of [" + Shown(m.line) + "] with its address given overruns its room");
      m.given.assign(buf.get(), static_cast<std::size_t>(end - buf.get()));
      got.push_back({false, 0, 0, m.line});
      matched.push_back(std::move(m));
    };
    cb.onLongLine = [&](long long n) {
      ++longCalls;
      gotLong = n;
    };
    matches = twk::SearchScan(path, needle, total, cb, blockSize);
    results.Flush();
  }
  const std::string what = "text search [" + Shown(needle) + "] in format 4 (default zone " +
                           std::to_string(defaultZone) + ", block " + std::to_string(blockSize) + ")";

  long long wantLong = 0;
  const std::vector<ScanEvent> want = twk::testing::ReferenceScan(lines, needle, total, &wantLong);
  CheckScanEvents(got, want, what);
  FUZZ_CHECK(matches == static_cast<long long>(matched.size()), what + ": the count returned");
  FUZZ_CHECK(longCalls == (wantLong ? 1 : 0) && gotLong == wantLong,
             what + ": long line reported " + std::to_string(longCalls) + " times, as line " +
                 std::to_string(gotLong) + "; expected line " + std::to_string(wantLong));

  // The lines the text is in, in order: the k-th is the k-th match.
  std::string file;
  std::size_t k = 0;
  for (const RefLine& r : ref) {
    if (r.comment || UpperAz(r.seen).find(needle) == std::string::npos) continue;
    FUZZ_CHECK(k < matched.size() && matched[k].line == r.seen, what + ": the matches are the lines the text is in");
    const Match& m = matched[k++];
    const std::string where = what + ", match " + std::to_string(k) + " [" + Shown(r.seen) + "]";
    FUZZ_CHECK(m.entry == r.entry, where + (r.entry ? ": no address given" : ": given an address, but no entry"));
    if (r.entry)
      FUZZ_CHECK(Same(m.at, r.at), where + ": address " + RefAddressText(m.at) + ", expected " + RefAddressText(r.at));
    const std::string model = ModelAddressEntry(r.entry ? &r.at : nullptr, r.seen);
    FUZZ_CHECK(m.text == model, where + ": entry [" + Shown(m.text) + "], expected [" + Shown(model) + "]");
    FUZZ_CHECK(m.given == model,
               where + ": entry with the address given [" + Shown(m.given) + "], expected [" + Shown(model) + "]");
    file += model;
  }
  FUZZ_CHECK(k == matched.size(), what + ": more matches than lines the text is in");
  CheckResultFile(resultPath, file, what);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  Input in(data, size);
  const std::size_t blockSize = BlockSize(in.Byte());
  const long defaultZone = in.Range(1, 65535);
  const long long total = in.Range(0, 4095);
  // The query's form, and in the top bit the scans' narrow loops (those of
  // a processor without AVX2) instead of the wide ones.
  const uint8_t fb = in.Byte();
  const int form = (fb & 0x7f) % 5;
  twk::UseWideLoops((fb & 0x80) == 0);
  const uint8_t pick = in.Byte();
  NodeAddress own;
  own.zone = in.Range(0, 65535);
  own.net = in.Range(0, 65535);
  own.node = in.Range(0, 65535);
  const uint8_t ab = in.Byte();
  const std::size_t appendBlock = ab < 128 ? 1 + ab : twk::ResultAppender::kDefaultBlock;
  const std::string needle = UpperAz(in.Text(25));
  const std::string list = in.Rest();

  ScratchDir& dir = ScratchDir::Get();
  const std::string path = dir.List(list);
  const std::vector<std::string> lines = ReferenceLines(list);

  // The reference reading, one line at a time.
  std::vector<RefLine> ref(lines.size());
  std::vector<NodeAddress> entries;
  RefTracker tracker;
  tracker.at = {defaultZone, defaultZone, 0};
  for (std::size_t i = 0; i < lines.size(); ++i) {
    RefLine& r = ref[i];
    r.seen = lines[i].substr(0, twk::kLineBound);
    r.comment = !r.seen.empty() && r.seen[0] == ';';
    r.entry = tracker.Line(r.seen);
    r.at = tracker.at;
    if (r.entry) entries.push_back(r.at);
  }

  // Mostly the address of one of the list's entries, so that the query
  // finds something; now and then numbers of the input's own.
  const NodeAddress& from = pick < 224 && !entries.empty() ? entries[pick % entries.size()] : own;
  const std::string queryText = QueryFor(form, from);
  twk::AddressQuery query, refQuery;
  FUZZ_CHECK(twk::ParseAddressQuery(queryText, query), queryText + " is not read as an address");
  FUZZ_CHECK(RefQuery(queryText, refQuery) && query.zone == refQuery.zone && query.net == refQuery.net &&
                 query.node == refQuery.node,
             queryText + " read as another address");

  CheckAddressScan(path, dir.File("RESULTS.TXT"), lines, ref, query, queryText, defaultZone, total, blockSize,
                   appendBlock);
  CheckTextSearchAddresses(path, dir.File("RESULTS.TXT"), lines, ref, needle, defaultZone, total, blockSize,
                           appendBlock);
  return 0;
}
