// Node addresses: where each entry of a node list sits in the network
// (zone:net/node), worked out from the list's structure lines, and the
// search texts that ask for an address instead of a text.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace twk {

struct NodeAddress {
  long zone = 0, net = 0, node = 0;
};

// "2:5020/1042".
std::string AddressText(const NodeAddress& a);

// The zone of the entries before a list's first Zone line: TWK_DEFAULT_ZONE
// when it holds a number from 1 to 65535, else 1.
long DefaultZone();
// Whether TWK_DEFAULT_ZONE, when set and not empty, holds such a number:
// false for a value DefaultZone takes as 1 (twk --check names it).
bool DefaultZoneSettingValid();

// Whether the SysOp offers addresses (TWK_ADDRESSES=on, in any letter case):
// the search's fourth output format and the search by address.
bool AddressesOffered();

// What a line does to the address: Zone,N (kZone); Region,N and Host,N
// (kNet); Hub,N, Pvt,N, Hold,N, Down,N and an empty keyword (kNode); any
// other line, and a line whose number is no number, nothing (kNone). n is
// the line's number when it is not kNone.
enum class NodeLineKind { kNone, kZone, kNet, kNode };
NodeLineKind ClassifyLine(std::string_view line, long& n);
// Whether t is one to five digits with a value of at most 65535 (a node
// list's number), the value in n.
inline bool NodeNumber(std::string_view t, long& n) {
  if (t.empty() || t.size() > 5) return false;
  long v = 0;
  for (const char c : t) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
  }
  if (v > 65535) return false;
  n = v;
  return true;
}
// ClassifyLine for a line cut into its fields already: its keyword (the text
// before the first comma, the whole line when it has none) and its number
// (the text between the first and the second comma, or after the first when
// there is no second). Inline for the plain node, the most common line.
// With `end`, the line's end, a keyword is read 8 bytes at once where the
// line holds them.
NodeLineKind ClassifyKeywordLine(std::string_view keyword, std::string_view number, long& n,
                                 const char* end = nullptr);
inline NodeLineKind ClassifyFields(std::string_view keyword, std::string_view number, long& n,
                                   const char* end = nullptr) {
  if (!keyword.empty()) return ClassifyKeywordLine(keyword, number, n, end);
  return NodeNumber(number, n) ? NodeLineKind::kNode : NodeLineKind::kNone;
}

// Follows a node list from its first line. Zone,N sets zone N, net N and
// node 0; Region,N and Host,N set net N and node 0; Hub,N, Pvt,N, Hold,N,
// Down,N and an empty keyword set node N in the current net. Keywords are
// taken in any letter case. Comment lines (";" first), lines with another
// keyword and lines whose number is no number change nothing and have no
// address.
class AddressTracker {
 public:
  explicit AddressTracker(long defaultZone = 1) { at_.zone = at_.net = defaultZone; }

  // Takes the next line of the list; true with the line's address in `at`
  // when the line is an entry.
  bool Line(std::string_view line, NodeAddress& at);
  // Takes a line only for what it changes (the structure lines).
  void Skip(std::string_view line) {
    NodeAddress ignored;
    Line(line, ignored);
  }
  const NodeAddress& current() const { return at_; }
  // Goes on from a line whose zone and net were these.
  void Resume(long zone, long net) {
    at_.zone = zone;
    at_.net = net;
  }

 private:
  NodeAddress at_;
};

// A search text read as an address: Z:N/F, N/F (any zone), Z:N/* (every
// entry of that net, its host or region line included) or Z:* (every entry
// of the zone, its zone line included). Numbers are 0 to 65535; any other
// text is no address. A field of -1 matches every value.
struct AddressQuery {
  long zone = -1, net = -1, node = -1;
  bool Matches(const NodeAddress& a) const {
    return (zone < 0 || a.zone == zone) && (net < 0 || a.net == net) && (node < 0 || a.node == node);
  }
};
bool ParseAddressQuery(std::string_view text, AddressQuery& q);

}  // namespace twk
