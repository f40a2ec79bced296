// TWK_NETWORKS, the count files of the networks and their changes files.
#include "app/nodelist/networks.h"

#include <cstdlib>
#include <tuple>
#include <utility>

#include "app/nodelist/address.h"
#include "app/nodelist/nodelist.h"
#include "doorkit/textio.h"

namespace twk {

namespace {

std::string_view Trimmed(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

bool PlainChar(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

// A list or diff name: upper case, or a FatalError naming the entry.
std::string FileStem(std::string_view stem, std::string_view entry, const char* what) {
  bool ok = !stem.empty() && stem.size() <= 32;
  for (char c : stem) ok = ok && PlainChar(c);
  if (!ok)
    throw FatalError("TWK_NETWORKS entry \"" + std::string(entry) + "\": the " + what +
                     " must be a plain name of 1 to 32 letters, digits, _ or -");
  return UpperAscii(std::string(stem));
}

std::string DefaultDiffStem(const std::string& listStem) {
  const std::size_t n = listStem.size();
  if (n > 4 && listStem.compare(n - 4, 4, "LIST") == 0) return listStem.substr(0, n - 4) + "DIFF";
  return listStem + "DIFF";
}

}  // namespace

std::vector<Network> ParseNetworks(std::string_view text) {
  std::vector<Network> nets;
  if (Trimmed(text).empty()) throw FatalError("TWK_NETWORKS names no network");
  std::size_t from = 0;
  for (;;) {
    const std::size_t comma = text.find(',', from);
    const std::string_view entry = Trimmed(text.substr(from, comma == std::string_view::npos ? text.npos : comma - from));
    const std::string shown(entry);
    const std::size_t eq = entry.find('=');
    if (eq == std::string_view::npos)
      throw FatalError("TWK_NETWORKS entry \"" + shown + "\" is no Name=LIST (for example FidoNet=NODELIST)");
    Network n;
    const std::string_view name = Trimmed(entry.substr(0, eq));
    bool ok = !name.empty() && name.size() <= kMaxNetworkName;
    for (char c : name) ok = ok && (PlainChar(c) || c == ' ');
    if (!ok)
      throw FatalError("TWK_NETWORKS entry \"" + shown + "\": the network's name must be 1 to " +
                       std::to_string(kMaxNetworkName) + " letters, digits, blanks, _ or -");
    n.name = std::string(name);
    std::string_view files = Trimmed(entry.substr(eq + 1));
    const std::size_t slash = files.find('/');
    n.listStem = FileStem(Trimmed(files.substr(0, slash)), entry, "list name");
    n.diffStem = slash == std::string_view::npos ? DefaultDiffStem(n.listStem)
                                                 : FileStem(Trimmed(files.substr(slash + 1)), entry, "diff name");
    for (const Network& o : nets) {
      if (UpperAscii(o.name) == UpperAscii(n.name))
        throw FatalError("TWK_NETWORKS names the network " + n.name + " twice");
      if (o.listStem == n.listStem) throw FatalError("TWK_NETWORKS names the list " + n.listStem + " twice");
      if (o.diffStem == n.diffStem) throw FatalError("TWK_NETWORKS names the diffs " + n.diffStem + " twice");
      if (o.diffStem == n.listStem || o.listStem == n.diffStem)
        throw FatalError("TWK_NETWORKS names " + (o.diffStem == n.listStem ? n.listStem : n.diffStem) +
                         " as a list and as diffs");
    }
    if (n.listStem == n.diffStem)
      throw FatalError("TWK_NETWORKS names " + n.listStem + " as a list and as diffs");
    nets.push_back(std::move(n));
    if (nets.size() > kMaxNetworks)
      throw FatalError("TWK_NETWORKS names more than " + std::to_string(kMaxNetworks) + " networks");
    if (comma == std::string_view::npos) break;
    from = comma + 1;
  }
  return nets;
}

bool NetworksSet() {
  const char* v = std::getenv("TWK_NETWORKS");
  return v && *v;
}

bool NewsOffered() {
  const char* s = std::getenv("TWK_NEWS");
  return s && LowerAscii(s) == "on";
}

std::vector<Network> ConfiguredNetworks() {
  if (NetworksSet()) return ParseNetworks(std::getenv("TWK_NETWORKS"));
  return {Network{std::string(), NodeListName(), NodeDiffName()}};
}

std::string CountFileName(const std::vector<Network>& networks, std::size_t i) {
  return i == 0 ? "TWK.DAT" : "TWK-" + networks[i].listStem + ".DAT";
}

void WriteCount(const std::string& homeDir, const std::string& name, long long lineCount) {
  WriteFileAtomic(JoinPath(homeDir, name), DatText(lineCount));
}

bool ReadCount(const std::string& homeDir, const std::string& name, long long& lineCount) {
  return ReadCountFile(JoinPath(homeDir, name), lineCount);
}

std::string ChangesFileName(const Network& network) { return "TWK-" + network.listStem + ".NEW"; }

namespace {

// One side of the comparison: the list's entries in order, each with its
// address and the key the walk orders them by.
class EntryWalk {
 public:
  EntryWalk(const ListLineSource& next, long defaultZone) : next_(next), tracker_(defaultZone) {
    region_ = 0;
  }

  // The next entry; false at the end of the list.
  bool Next() {
    std::string line;
    while (next_(line)) {
      if (line.size() > kLineBound) line.resize(kLineBound);
      NodeAddress at;
      const long zoneBefore = tracker_.current().zone;
      if (!tracker_.Line(line, at)) continue;
      long n = 0;
      const NodeLineKind kind = ClassifyLine(line, n);
      if (kind == NodeLineKind::kZone || at.zone != zoneBefore) region_ = 0;
      if (kind == NodeLineKind::kNet && line.size() >= 6 && UpperAscii(line.substr(0, 6)) == "REGION") region_ = n;
      key_ = std::make_tuple(at.zone, region_, at.net, at.node);
      address_ = AddressText(at);
      line_ = std::move(line);
      return true;
    }
    return false;
  }

  const std::tuple<long, long, long, long>& key() const { return key_; }
  const std::string& address() const { return address_; }
  std::string& line() { return line_; }

 private:
  const ListLineSource& next_;
  AddressTracker tracker_;
  long region_;
  std::tuple<long, long, long, long> key_;
  std::string address_, line_;
};

}  // namespace

ListChanges CompareLists(const ListLineSource& oldList, const ListLineSource& newList, long defaultZone) {
  ListChanges c;
  std::vector<NodeChange> kinds[3];  // added, removed, changed
  auto keep = [&](int k, NodeChange&& change) {
    if (kinds[k].size() < kMaxChangesListed) kinds[k].push_back(std::move(change));
  };
  EntryWalk a(oldList, defaultZone), b(newList, defaultZone);
  bool haveA = a.Next(), haveB = b.Next();
  while (haveA || haveB) {
    if (haveA && (!haveB || a.key() < b.key())) {
      ++c.removed;
      keep(1, NodeChange{'R', a.address(), std::move(a.line()), std::string()});
      haveA = a.Next();
    } else if (haveB && (!haveA || b.key() < a.key())) {
      ++c.added;
      keep(0, NodeChange{'A', b.address(), std::move(b.line()), std::string()});
      haveB = b.Next();
    } else {
      if (a.line() != b.line()) {
        ++c.changed;
        keep(2, NodeChange{'C', b.address(), std::move(b.line()), std::move(a.line())});
      }
      haveA = a.Next();
      haveB = b.Next();
    }
  }
  for (auto& kind : kinds)
    for (NodeChange& change : kind) c.listed.push_back(std::move(change));
  return c;
}

ListChanges CompareListFiles(const std::string& oldPath, const std::string& newPath, long defaultZone) {
  TextReader oldIn(oldPath, kLineBound), newIn(newPath, kLineBound);
  ListChanges c = CompareLists([&](std::string& l) { return oldIn.ReadLine(l); },
                               [&](std::string& l) { return newIn.ReadLine(l); }, defaultZone);
  auto base = [](const std::string& p) {
    const std::size_t slash = p.rfind('/');
    return slash == std::string::npos ? p : p.substr(slash + 1);
  };
  c.oldList = base(oldPath);
  c.newList = base(newPath);
  return c;
}

std::string ChangesText(const ListChanges& c) {
  std::string out = ";Changes " + c.newList + " " + c.oldList + "\r\n;Counted " + std::to_string(c.added) + " " +
                    std::to_string(c.removed) + " " + std::to_string(c.changed) + "\r\n";
  for (const NodeChange& n : c.listed) {
    out += std::string(1, n.kind) + " " + n.address + " " + n.line + "\r\n";
    if (n.kind == 'C') out += "O " + n.address + " " + n.oldLine + "\r\n";
  }
  return out;
}

namespace {

bool CountOf(std::string_view& rest, long long& n) {
  rest = Trimmed(rest);
  const std::size_t blank = rest.find(' ');
  const bool ok = DigitsValue(rest.substr(0, blank), 18, n);
  rest = blank == std::string_view::npos ? std::string_view() : rest.substr(blank + 1);
  return ok;
}

}  // namespace

bool ParseChangesText(std::string_view text, ListChanges& c) {
  c = ListChanges{};
  bool first = true;
  while (!text.empty()) {
    std::size_t end = text.find_first_of("\r\n");
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end);
    if (text.size() >= 2 && text[0] == '\r' && text[1] == '\n')
      text.remove_prefix(2);
    else if (!text.empty())
      text.remove_prefix(1);
    if (first) {
      if (line.substr(0, 9) != ";Changes ") return false;
      std::string_view rest = line.substr(9);
      const std::size_t blank = rest.find(' ');
      c.newList = std::string(rest.substr(0, blank));
      if (blank != std::string_view::npos) c.oldList = std::string(rest.substr(blank + 1));
      first = false;
      continue;
    }
    if (line.substr(0, 9) == ";Counted ") {
      std::string_view rest = line.substr(9);
      if (!CountOf(rest, c.added) || !CountOf(rest, c.removed) || !CountOf(rest, c.changed)) return false;
      continue;
    }
    if (line.size() < 3 || line[1] != ' ') continue;
    const char kind = line[0];
    std::string_view rest = line.substr(2);
    const std::size_t blank = rest.find(' ');
    if (blank == std::string_view::npos) continue;
    std::string address(rest.substr(0, blank));
    std::string body(rest.substr(blank + 1));
    if (kind == 'O') {
      if (!c.listed.empty() && c.listed.back().kind == 'C' && c.listed.back().address == address)
        c.listed.back().oldLine = std::move(body);
    } else if (kind == 'A' || kind == 'R' || kind == 'C') {
      c.listed.push_back(NodeChange{kind, std::move(address), std::move(body), std::string()});
    }
  }
  return !first;
}

}  // namespace twk
