// Node addresses written the plain way, from the list's rules, for the fuzz
// targets to check the tracker, the query parser and the address scans
// against: the numbers of the list, the structure lines followed one line at
// a time, the search texts read as addresses, and the text form of an
// address.
#pragma once

#include <string>

#include "app/nodelist/address.h"
#include "tests/fuzz/fuzz_common.h"

namespace twk::fuzz {

// A number of the list or of an address: one to five digits, 0 to 65535.
inline bool RefNumber(const std::string& t, long& v) {
  if (t.empty() || t.size() > 5 || t.find_first_not_of("0123456789") != std::string::npos) return false;
  v = std::stol(t);
  return v <= 65535;
}

// zone/net/node as the rules move them: Zone,N gives N:N/0; Region,N and
// Host,N give net N, node 0; Hub, Pvt, Hold, Down and an empty keyword give
// node N; comments and anything else leave them be and are no entry.
struct RefTracker {
  twk::NodeAddress at;
  bool Line(const std::string& line) {
    if (!line.empty() && line[0] == ';') return false;
    const std::size_t c1 = line.find(',');
    if (c1 == std::string::npos) return false;
    const std::string keyword = UpperAz(line.substr(0, c1));
    const std::size_t c2 = line.find(',', c1 + 1);
    long n;
    if (!RefNumber(line.substr(c1 + 1, c2 == std::string::npos ? std::string::npos : c2 - c1 - 1), n))
      return false;
    if (keyword == "ZONE") {
      at = {n, n, 0};
    } else if (keyword == "REGION" || keyword == "HOST") {
      at.net = n;
      at.node = 0;
    } else if (keyword.empty() || keyword == "HUB" || keyword == "PVT" || keyword == "HOLD" || keyword == "DOWN") {
      at.node = n;
    } else {
      return false;
    }
    return true;
  }
};

inline bool Same(const twk::NodeAddress& a, const twk::NodeAddress& b) {
  return a.zone == b.zone && a.net == b.net && a.node == b.node;
}

// Z:N/F, N/F, Z:N/* and Z:* and nothing else; -1 for "any".
inline bool RefQuery(const std::string& t, twk::AddressQuery& q) {
  q = {};
  std::string rest = t;
  const std::size_t colon = t.find(':');
  if (colon != std::string::npos) {
    if (!RefNumber(t.substr(0, colon), q.zone)) return false;
    rest = t.substr(colon + 1);
    if (rest == "*") return true;
  }
  const std::size_t slash = rest.find('/');
  if (slash == std::string::npos || !RefNumber(rest.substr(0, slash), q.net)) return false;
  const std::string node = rest.substr(slash + 1);
  if (node == "*") return q.zone >= 0;
  return RefNumber(node, q.node);
}

// Whether an entry at a is asked for by q (a field of -1 asks for any value).
inline bool RefMatches(const twk::AddressQuery& q, const twk::NodeAddress& a) {
  if (q.zone >= 0 && a.zone != q.zone) return false;
  if (q.net >= 0 && a.net != q.net) return false;
  return q.node < 0 || a.node == q.node;
}

// "zone:net/node".
inline std::string RefAddressText(const twk::NodeAddress& a) {
  return std::to_string(a.zone) + ":" + std::to_string(a.net) + "/" + std::to_string(a.node);
}

}  // namespace twk::fuzz
