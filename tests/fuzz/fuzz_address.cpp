// Node addresses: the tracker that follows a list's structure lines, checked
// line by line against a plain reference written from the list's rules, and
// the search texts read as addresses, checked against a reference reading
// and for their text form reading back the same. The text search's address
// output (RunAddresses, given the list as runs of whole lines and asked for
// some of them) must give each line asked for the tracker's address.
//
// Input: two bytes of default zone, a search text (length-prefixed), then
// the node list itself.
#include <cstdint>
#include <string>
#include <vector>

#include "app/nodelist/address.h"
#include "app/nodelist/address_scan.h"
#include "tests/fuzz/fuzz_common.h"
#include "tests/fuzz/reference_address.h"

namespace {

using twk::fuzz::Input;
using twk::fuzz::ReferenceLines;
using twk::fuzz::RefQuery;
using twk::fuzz::RefTracker;
using twk::fuzz::Same;

// The query's own text form.
std::string QueryText(const twk::AddressQuery& q) {
  std::string s;
  if (q.zone >= 0) s = std::to_string(q.zone) + ":";
  if (q.net < 0) return s + "*";
  s += std::to_string(q.net) + "/";
  return s + (q.node < 0 ? "*" : std::to_string(q.node));
}

bool SameQuery(const twk::AddressQuery& a, const twk::AddressQuery& b) {
  return a.zone == b.zone && a.net == b.net && a.node == b.node;
}

void CheckQuery(const std::string& text) {
  twk::AddressQuery q, r;
  const bool ok = twk::ParseAddressQuery(text, q);
  FUZZ_CHECK(ok == RefQuery(text, r), "[" + text + "] read differently");
  if (!ok) return;
  FUZZ_CHECK(SameQuery(q, r), "[" + text + "] read as another address");
  twk::AddressQuery back;
  const std::string form = QueryText(q);
  FUZZ_CHECK(twk::ParseAddressQuery(form, back) && SameQuery(back, q), "[" + form + "] does not read back");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  Input in(data, size);
  const long defaultZone = in.Range(1, 65535);
  CheckQuery(in.Text(24));
  const std::vector<std::string> lines = ReferenceLines(in.Rest());

  twk::AddressTracker tracker(defaultZone);
  RefTracker ref;
  ref.at = {defaultZone, defaultZone, 0};
  for (const std::string& line : lines) {
    twk::NodeAddress at;
    const bool entry = tracker.Line(line, at);
    const bool want = ref.Line(line);
    FUZZ_CHECK(entry == want, (want ? "missed the entry [" : "took as an entry [") + line + "]");
    FUZZ_CHECK(Same(tracker.current(), ref.at),
               "after [" + line + "]: " + twk::AddressText(tracker.current()) + ", expected " + twk::AddressText(ref.at));
    if (!entry) continue;
    FUZZ_CHECK(Same(at, ref.at), "the entry's address [" + line + "]");
    // An entry's address, written out, reads back as exactly that address.
    twk::AddressQuery q;
    FUZZ_CHECK(twk::ParseAddressQuery(twk::AddressText(at), q) && q.zone == at.zone && q.net == at.net &&
                   q.node == at.node,
               twk::AddressText(at) + " does not read back");
    // Each line is also read as a search text.
    CheckQuery(line.substr(0, 24));
  }

  // The same lines as two runs, cut at a line chosen by the default zone,
  // with one line in three asked for (as a search's matches are).
  std::string list;
  std::vector<std::size_t> starts;
  for (const std::string& line : lines) {
    starts.push_back(list.size());
    list += line + "\r\n";
  }
  starts.push_back(list.size());
  const std::size_t cut = lines.empty() ? 0 : static_cast<std::size_t>(defaultZone) % (lines.size() + 1);
  twk::AddressTracker plain(defaultZone);
  twk::RunAddresses runs(defaultZone);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i == 0 || i == cut) {
      const std::size_t end = i < cut ? starts[cut] : list.size();
      runs.Run(std::string_view(list).substr(starts[i], end - starts[i]));
    }
    const std::string_view line = std::string_view(list).substr(starts[i], starts[i + 1] - starts[i] - 2);
    const std::string_view seen = line.substr(0, twk::kLineBound);
    twk::NodeAddress want, got;
    const bool entry = plain.Line(seen, want);
    if ((i + static_cast<std::size_t>(defaultZone)) % 3 != 0) continue;
    const bool runEntry = runs.Line(seen, got);
    FUZZ_CHECK(runEntry == entry, "the run took [" + std::string(seen) + "] otherwise");
    if (entry) FUZZ_CHECK(Same(got, want), "the run's address of [" + std::string(seen) + "]: " + twk::AddressText(got));
  }
  FUZZ_CHECK(runs.zone() == plain.current().zone && runs.net() == plain.current().net,
             "the zone and net after the runs");
  return 0;
}
