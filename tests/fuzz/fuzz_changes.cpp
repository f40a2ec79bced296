// The comparison of two lists and the changes file: for lists written in
// node-list order (zones up, the zone's own nodes, then regions up, each
// with its nets up, nodes up), generated from the input with each address
// once, the counts and the nodes listed equal those of a plain reference
// that matches nodes by address in a map; for any bytes as two lists, the
// comparison ends, lists at most 500 of each kind, never more than it
// counts, and its changes file reads back as what was written.
//
// Input: a mode byte; in the generated mode, steps that build the old list
// and change it into the new; otherwise two bytes of old-list length, the
// old list's bytes, then the new list's.
#include <cstdint>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "app/nodelist/networks.h"
#include "tests/fuzz/fuzz_common.h"

namespace {

using twk::fuzz::Input;
using twk::fuzz::ReferenceLines;
using Lines = std::vector<std::string>;

twk::ListLineSource From(const Lines& lines, std::size_t& at) {
  at = 0;
  return [&lines, &at](std::string& l) {
    if (at >= lines.size()) return false;
    l = lines[at++];
    return true;
  };
}

twk::ListChanges Compare(const Lines& a, const Lines& b, long zone) {
  std::size_t i, j;
  return twk::CompareLists(From(a, i), From(b, j), zone);
}

void CheckBoundsAndText(const twk::ListChanges& c) {
  long long listed[3] = {0, 0, 0};
  for (const twk::NodeChange& n : c.listed) ++listed[n.kind == 'A' ? 0 : n.kind == 'R' ? 1 : 2];
  const long long counted[3] = {c.added, c.removed, c.changed};
  for (int k = 0; k < 3; ++k) {
    FUZZ_CHECK(listed[k] <= static_cast<long long>(twk::kMaxChangesListed), "more than 500 listed");
    FUZZ_CHECK(listed[k] == std::min<long long>(counted[k], twk::kMaxChangesListed), "listed against counted");
  }
  twk::ListChanges named = c;
  named.newList = "NODELIST.011";
  named.oldList = "NODELIST.004";
  twk::ListChanges back;
  FUZZ_CHECK(twk::ParseChangesText(twk::ChangesText(named), back), "the changes file does not read back");
  FUZZ_CHECK(back.added == c.added && back.removed == c.removed && back.changed == c.changed, "counts read back");
  FUZZ_CHECK(back.newList == named.newList && back.oldList == named.oldList, "names read back");
  FUZZ_CHECK(back.listed.size() == c.listed.size(), "nodes read back");
  for (std::size_t i = 0; i < c.listed.size(); ++i) {
    const twk::NodeChange &w = c.listed[i], &g = back.listed[i];
    FUZZ_CHECK(w.kind == g.kind && w.address == g.address && w.line == g.line && w.oldLine == g.oldLine,
               "node " + w.address + " read back");
  }
}

// One entry of a generated list: its address, in list order, and its line.
struct Entry {
  std::tuple<long, long, long, long> key;  // zone, region, net, node
  std::string address, line;
};

// A list in node-list order with every address once.
std::vector<Entry> Generate(Input& in) {
  std::vector<Entry> out;
  long zone = 0;
  const int zones = in.Range(1, 3);
  for (int z = 0; z < zones; ++z) {
    zone += in.Range(1, 4);
    const std::string zs = std::to_string(zone);
    out.push_back({{zone, 0, zone, 0}, zs + ":" + zs + "/0", "Zone," + zs + ",Z,P,S,1"});
    // Regions are numbered from just above the zone, nets from 100, as in
    // real lists: region 11 follows net 102 of region 10.
    long region = zone, net = 100;
    const int items = in.Range(0, 24);
    long node = 0;
    long curRegion = 0, curNet = zone;
    for (int i = 0; i < items; ++i) {
      const int kind = in.Range(0, 5);
      if (kind == 0) {  // a region, above the last region
        region += in.Range(1, 3);
        curRegion = curNet = region;
        node = 0;
        const std::string r = std::to_string(region);
        out.push_back({{zone, region, region, 0}, zs + ":" + r + "/0", "Region," + r + ",R,P,S,1"});
      } else if (kind == 1) {  // a net of the current region, above every net so far
        net += in.Range(1, 3);
        curNet = net;
        node = 0;
        const std::string n = std::to_string(net);
        out.push_back({{zone, curRegion, net, 0}, zs + ":" + n + "/0", "Host," + n + ",H,P,S,1"});
      } else {  // a node of the current net
        node += in.Range(1, 3);
        const std::string n = std::to_string(node);
        out.push_back({{zone, curRegion, curNet, node},
                       zs + ":" + std::to_string(curNet) + "/" + n,
                       "," + n + ",Sys_" + std::to_string(in.Range(0, 3)) + ",P,S,1"});
      }
    }
  }
  return out;
}

void CheckGenerated(Input& in) {
  const std::vector<Entry> old = Generate(in);
  // The new list: each old entry kept, dropped or given another line (the
  // structure lines only change their text), and nodes put in after nodes.
  std::vector<Entry> now;
  for (const Entry& e : old) {
    const int what = in.Range(0, 7);
    const bool structure = std::get<3>(e.key) == 0;
    if (what == 0 && !structure) continue;
    Entry kept = e;
    if (what == 1) kept.line += "_x";
    now.push_back(kept);
    if (what == 2 && !structure) {
      // A node between this one and the next number (the old list's nodes
      // step by at least 1: a number already used is passed over).
      Entry added = e;
      std::get<3>(added.key) += 1;
      bool used = false;
      for (const Entry& o : old) used = used || o.key == added.key;
      if (used) continue;
      const std::string n = std::to_string(std::get<3>(added.key));
      added.address = e.address.substr(0, e.address.find('/') + 1) + n;
      added.line = "," + n + ",New,P,S,1";
      now.push_back(added);
    }
  }
  Lines a{";old"}, b{";new"};
  std::map<std::string, std::string> ra, rb;
  for (const Entry& e : old) {
    a.push_back(e.line);
    ra[e.address] = e.line;
  }
  for (const Entry& e : now) {
    b.push_back(e.line);
    rb[e.address] = e.line;
  }
  long long added = 0, removed = 0, changed = 0;
  for (const auto& [address, line] : rb) {
    auto it = ra.find(address);
    if (it == ra.end())
      ++added;
    else if (it->second != line)
      ++changed;
  }
  for (const auto& kv : ra) removed += rb.count(kv.first) == 0;
  const twk::ListChanges c = Compare(a, b, 1);
  FUZZ_CHECK(c.added == added && c.removed == removed && c.changed == changed,
             "counted " + std::to_string(c.added) + "/" + std::to_string(c.removed) + "/" + std::to_string(c.changed) +
                 ", the reference " + std::to_string(added) + "/" + std::to_string(removed) + "/" +
                 std::to_string(changed));
  for (const twk::NodeChange& n : c.listed) {
    if (n.kind == 'A') FUZZ_CHECK(ra.count(n.address) == 0 && rb[n.address] == n.line, "added " + n.address);
    if (n.kind == 'R') FUZZ_CHECK(rb.count(n.address) == 0 && ra[n.address] == n.line, "removed " + n.address);
    if (n.kind == 'C')
      FUZZ_CHECK(rb[n.address] == n.line && ra[n.address] == n.oldLine && n.line != n.oldLine, "changed " + n.address);
  }
  CheckBoundsAndText(c);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  Input in(data, size);
  if (in.Bool()) {
    CheckGenerated(in);
    return 0;
  }
  const std::size_t oldSize = static_cast<std::size_t>(in.Byte()) << 8 | in.Byte();
  const Lines a = ReferenceLines(in.Bytes(oldSize));
  const Lines b = ReferenceLines(in.Rest());
  CheckBoundsAndText(Compare(a, b, 1 + static_cast<long>(a.size() % 3)));
  return 0;
}
