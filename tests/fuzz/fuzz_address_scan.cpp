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

// The internet groups of a line's flags, read the plain way: every flag
// in turn, its name the three upper-case letters before any ':'; the hosts and ports as
// the flags write them, the first INA host (or a system name that reads
// as a host) for flags that name none; one group for each host and shown
// port, four at most.
std::vector<std::string> RefInternet(const std::string& flagsField, const std::string& system) {
  static const struct {
    const char* flag;
    const char* name;
    const char* port;
  } protocols[] = {{"IBN", "binkp", "24554"}, {"ITN", "telnet", "23"}, {"IFC", "ifcico", "60179"},
                   {"IVM", "vmodem", "3141"}, {"IFT", "ftp", "21"}};
  struct Use {
    int protocol;
    std::string host, port;
  };
  std::vector<Use> uses;
  std::string ina;
  bool inaSeen = false;
  std::vector<std::string> flags;
  for (std::size_t from = 0;;) {
    const std::size_t comma = flagsField.find(',', from);
    flags.push_back(flagsField.substr(from, comma == std::string::npos ? std::string::npos : comma - from));
    if (comma == std::string::npos) break;
    from = comma + 1;
  }
  auto digits = [](const std::string& t) {
    return !t.empty() && t.find_first_not_of("0123456789") == std::string::npos;
  };
  for (const std::string& flag : flags) {
    if (flag.size() < 3 || (flag.size() > 3 && flag[3] != ':')) continue;
    const std::string name = flag.substr(0, 3);
    const std::string value = flag.size() > 4 ? flag.substr(4) : "";
    if (name == "INA") {
      if (!inaSeen && !value.empty()) {
        ina = value;
        inaSeen = true;
      }
      continue;
    }
    for (int k = 0; k < 5; ++k) {
      if (name != protocols[k].flag || uses.size() == 16) continue;
      Use u{k, "", ""};
      if (!value.empty() && value[0] == '[') {
        const std::size_t close = value.find(']');  // none: all of it is the host
        u.host = value.substr(0, close == std::string::npos ? std::string::npos : close + 1);
        if (close != std::string::npos && close + 1 < value.size() && value[close + 1] == ':')
          u.port = value.substr(close + 2);
      } else if (std::count(value.begin(), value.end(), ':') == 1) {
        u.host = value.substr(0, value.find(':'));
        u.port = value.substr(value.find(':') + 1);
      } else if (digits(value)) {
        u.port = value;
      } else {
        u.host = value;
      }
      if (digits(u.port)) {
        std::string p = u.port;
        while (p.size() > 1 && p[0] == '0') p.erase(0, 1);
        if (p == protocols[k].port) u.port.clear();
      }
      uses.push_back(u);
    }
  }
  std::vector<std::string> groups;
  if (uses.empty()) return groups;
  std::string fallback = ina;
  if (fallback.empty()) {
    bool host = system.size() >= 3 && system.find('.') != std::string::npos &&
                system.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-.") ==
                    std::string::npos;
    host = host && system.front() != '.' && system.front() != '-' && system.back() != '.' && system.back() != '-';
    if (host) fallback = system;
  }
  for (Use& u : uses)
    if (u.host.empty()) u.host = fallback;
  std::vector<bool> done(uses.size(), false);
  for (std::size_t i = 0; i < uses.size() && groups.size() < twk::kMaxInternetGroups; ++i) {
    if (done[i]) continue;
    std::string names;
    std::vector<int> seen;
    for (std::size_t j = i; j < uses.size(); ++j) {
      if (uses[j].host != uses[i].host || uses[j].port != uses[i].port) continue;
      done[j] = true;
      if (std::find(seen.begin(), seen.end(), uses[j].protocol) != seen.end()) continue;
      seen.push_back(uses[j].protocol);
      names += (names.empty() ? "" : ",") + std::string(protocols[uses[j].protocol].name);
    }
    if (!uses[i].host.empty())
      groups.push_back(names + " " + uses[i].host + (uses[i].port.empty() ? "" : ":" + uses[i].port));
    else
      groups.push_back(names + (uses[i].port.empty() ? "" : " port " + uses[i].port));
  }
  return groups;
}

// What format 4 shows of a line: its system name, place and SysOp, and how
// to reach it (the phone unless the line has internet groups and the phone
// is unpublished, then the groups).
struct ShownFields {
  std::string system, place, sysop;
  std::vector<std::string> reach;
};

ShownFields RefShown(const std::string& line) {
  const std::vector<std::string> f = ReferenceFields(line);
  ShownFields s{f[2], f[3], f[4], {}};
  const std::vector<std::string> internet = RefInternet(f[7], f[2]);
  const std::string& phone = f[5];
  const bool unpublished = phone.empty() || UpperAz(phone) == "-UNPUBLISHED-" ||
                           (phone.find_first_not_of("0-") == std::string::npos && phone.find('0') != std::string::npos);
  if (!phone.empty() && !(unpublished && !internet.empty())) s.reach.push_back(phone);
  s.reach.insert(s.reach.end(), internet.begin(), internet.end());
  return s;
}

// Format 4 laid out the plain way, line by line: the address, the system
// name at column 16 and the reach pieces from column 50 as long as they fit
// in 79 columns; then, when there is anything for it, a line with the place
// at column 16, the SysOp at column 50 and the other reach pieces. A piece
// at its column when it ends by column 79 there, else one blank after the
// piece before; on the second line and after, one that fits neither way
// starts a new line. The SysOp follows the place after one blank instead of
// at column 50 when reach pieces are left for line 2 and that saves a line.
std::string ModelAddressEntry(const NodeAddress* a, const std::string& line) {
  const ShownFields s = RefShown(line);
  std::vector<std::string> rows{a ? RefAddressText(*a) : ""};
  auto start = [&](std::size_t n, std::size_t column) {
    if (column == 0 && rows.back().empty()) column = 16;
    if (column && rows.back().size() + 1 < column && column - 1 + n <= 79) return column - 1;
    return rows.back().size() + 1;
  };
  auto put = [&](const std::string& t, std::size_t column, bool mayBreak) {
    if (t.empty()) return;
    if (mayBreak && !rows.back().empty() && start(t.size(), column) + t.size() > 79) rows.emplace_back();
    rows.back().append(start(t.size(), column) - rows.back().size(), ' ');
    rows.back() += t;
  };
  put(s.system, 16, false);
  std::size_t r = 0;
  for (; r < s.reach.size() && start(s.reach[r].size(), r == 0 ? 50 : 0) + s.reach[r].size() <= 79; ++r)
    put(s.reach[r], r == 0 ? 50 : 0, false);
  if (!s.place.empty() || !s.sysop.empty() || r < s.reach.size()) {
    // The SysOp at column 50, or one blank after the place when reach
    // pieces are left for line 2 and that takes fewer lines.
    const std::vector<std::string> before = rows;
    auto rest = [&](std::size_t sysopColumn) {
      rows = before;
      rows.emplace_back();
      put(s.place, 16, true);
      put(s.sysop, sysopColumn, true);
      for (std::size_t k = r; k < s.reach.size(); ++k) put(s.reach[k], 0, true);
      return rows.size();
    };
    const std::size_t atColumn = rest(50);
    if (r < s.reach.size() && rest(0) >= atColumn) rest(50);
  }
  std::string out;
  for (const std::string& row : rows) out += row + "\r\n";
  return out;
}

// The layout rules of the address output, checked on an entry as written:
// the entry begins with its address (or, for a line that is no entry, a
// blank) and each later line with a blank; the system name and the reach
// pieces that fit follow on line 1, the place, the SysOp and the other
// reach pieces from line 2 on, each whole, in that order, with a blank at
// least before it, blanks alone between them, and a blank or the line's end
// after it; a line is wider than 79 columns only when one piece alone (or
// the address and the system name) makes it so, a third line only when its
// first piece had no room at the end of the line before, and an entry of
// real widths (address 14, system name 43, place 33, SysOp 25, phone 19)
// takes at most two lines of 79. A piece of blanks alone cannot be told
// from the blanks around it: such entries are left to the model. Returns
// what is wrong, or nothing.
std::string LayoutFault(const std::string& entry, const std::string& address, const ShownFields& s) {
  auto blank = [](const std::string& t) { return !t.empty() && t.find_first_not_of(' ') == std::string::npos; };
  if (blank(s.system) || blank(s.place) || blank(s.sysop) || std::any_of(s.reach.begin(), s.reach.end(), blank))
    return "";
  if (entry.size() < 2 || entry.compare(entry.size() - 2, 2, "\r\n") != 0) return "no line end at the end";
  std::vector<std::string> rows;
  for (std::size_t from = 0; from < entry.size();) {
    const std::size_t end = entry.find("\r\n", from);
    rows.push_back(entry.substr(from, end - from));
    from = end + 2;
  }
  if (rows[0].compare(0, address.size(), address) != 0) return "line 1 does not begin with the address";
  for (std::size_t i = 1; i < rows.size(); ++i)
    if (rows[i].empty() || rows[i][0] != ' ') return "line " + std::to_string(i + 1) + " does not begin with a blank";
  // The walk through the lines: the row, the cursor in it, and for each
  // row the pieces on it and where its first piece starts.
  std::size_t row = 0, c = address.size();
  std::vector<std::size_t> pieces(rows.size(), 0), first(rows.size(), 0);
  auto match = [&](const std::string& p) -> bool {
    const std::string& r = rows[row];
    for (std::size_t at = c + 1; at + p.size() <= r.size() && r[at - 1] == ' '; ++at) {
      if (r.compare(at, p.size(), p) != 0) continue;
      if (pieces[row]++ == 0) first[row] = at;
      c = at + p.size();
      return true;
    }
    return false;
  };
  auto rowDone = [&]() { return c == rows[row].size(); };
  if (!s.system.empty() && !match(s.system)) return "the system name is not whole on line 1, a blank before it";
  std::size_t r = 0;
  for (; r < s.reach.size() && !rowDone(); ++r)
    if (!match(s.reach[r])) return "reach piece " + std::to_string(r + 1) + " is not whole where line 1 goes on";
  if (!rowDone()) return "line 1 goes on after its pieces";
  const std::size_t onLine1 = r;
  if (r < s.reach.size() && rows[0].size() + 1 + s.reach[r].size() <= 79)
    return "reach piece " + std::to_string(r + 1) + " had room on line 1";
  std::vector<std::string> rest{s.place, s.sysop};
  rest.insert(rest.end(), s.reach.begin() + static_cast<std::ptrdiff_t>(r), s.reach.end());
  for (std::size_t k = 0; k < rest.size(); ++k) {
    if (rest[k].empty()) continue;
    if (row == 0 || rowDone()) {
      if (++row >= rows.size()) return "piece " + std::to_string(k + 1) + " of line 2 on is missing";
      if (row >= 2 && rows[row - 1].size() + 1 + rest[k].size() <= 79)
        return "line " + std::to_string(row + 1) + " starts though its first piece had room on the line before";
      c = 0;
    }
    if (!match(rest[k])) return "piece " + std::to_string(k + 1) + " of line 2 on is not whole, a blank before it";
  }
  if (!rowDone() || row + 1 != rows.size()) return "lines or text after the last piece";
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (rows[i].size() <= 79) continue;
    const bool alone = i == 0 ? onLine1 == 0 && address.size() + 1 + s.system.size() > 79
                              : pieces[i] == 1 && first[i] == 1;
    if (!alone) return "line " + std::to_string(i + 1) + " is wider than 79 columns";
  }
  const bool realWidths = address.size() <= 14 && s.system.size() <= 43 && s.place.size() <= 33 &&
                          s.sysop.size() <= 25 && s.reach.size() <= 1 && (s.reach.empty() || s.reach[0].size() <= 19);
  if (realWidths && (rows.size() > 2 || rows[0].size() > 79 || rows.back().size() > 79))
    return "fields of real widths take more than two lines of 79 columns";
  return "";
}

void CheckLayout(const std::string& entry, const NodeAddress* a, const std::string& line, const std::string& where) {
  const std::string fault = LayoutFault(entry, a ? RefAddressText(*a) : "", RefShown(line));
  FUZZ_CHECK(fault.empty(), where + ": the entry [" + Shown(entry) + "]: " + fault);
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
      const std::string model = ModelAddressEntry(&r.at, r.seen);
      CheckLayout(model, &r.at, r.seen, "search by address, line [" + Shown(r.seen) + "]");
      file += model;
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
      const std::size_t room = twk::MaxAddressEntrySize(line.size()) + twk::kAddressEntryScratch;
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
    CheckLayout(m.text, r.entry ? &r.at : nullptr, r.seen, where);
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
