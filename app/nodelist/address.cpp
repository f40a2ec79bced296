// Node addresses from a list's structure lines, and address search texts.
#include "app/nodelist/address.h"

#include <cstdlib>

#include "doorkit/textio.h"

namespace twk {

namespace {

constexpr long kMaxNumber = 65535;

// A whole decimal number of at most five digits and no more than 65535.
bool Number(std::string_view t, long& v) {
  long long n = 0;
  if (!DigitsValue(t, 5, n) || n > kMaxNumber) return false;
  v = static_cast<long>(n);
  return true;
}

bool SameWord(std::string_view a, const char* b) {
  std::size_t i = 0;
  for (; i < a.size() && b[i]; ++i) {
    if (UpperAsciiChar(a[i]) != UpperAsciiChar(b[i])) return false;
  }
  return i == a.size() && !b[i];
}

}  // namespace

std::string AddressText(const NodeAddress& a) {
  return std::to_string(a.zone) + ":" + std::to_string(a.net) + "/" + std::to_string(a.node);
}

long DefaultZone() {
  long v;
  const char* s = std::getenv("TWK_DEFAULT_ZONE");
  if (s && Number(s, v) && v >= 1) return v;
  return 1;
}

bool AddressesOffered() {
  const char* s = std::getenv("TWK_ADDRESSES");
  if (!s) return false;
  return LowerAscii(s) == "on";
}

bool AddressTracker::Line(std::string_view line, NodeAddress& at) {
  if (!line.empty() && line[0] == ',') {
    // Most lines: a plain node, its number up to the next comma.
    std::size_t end = 1;
    while (end < line.size() && end <= 6 && line[end] != ',') ++end;
    long n;
    if (!Number(line.substr(1, end - 1), n)) return false;
    at_.node = n;
    at = at_;
    return true;
  }
  if (!line.empty() && line[0] == ';') return false;
  const std::size_t c1 = line.find(',');
  if (c1 == std::string_view::npos) return false;
  std::size_t c2 = line.find(',', c1 + 1);
  if (c2 == std::string_view::npos) c2 = line.size();
  const std::string_view keyword = line.substr(0, c1);
  long n;
  if (!Number(line.substr(c1 + 1, c2 - c1 - 1), n)) return false;
  if (SameWord(keyword, "Zone")) {
    at_.zone = at_.net = n;
    at_.node = 0;
  } else if (SameWord(keyword, "Region") || SameWord(keyword, "Host")) {
    at_.net = n;
    at_.node = 0;
  } else if (keyword.empty() || SameWord(keyword, "Hub") || SameWord(keyword, "Pvt") ||
             SameWord(keyword, "Hold") || SameWord(keyword, "Down")) {
    at_.node = n;
  } else {
    return false;
  }
  at = at_;
  return true;
}

bool ParseAddressQuery(std::string_view text, AddressQuery& q) {
  AddressQuery r;
  const std::size_t colon = text.find(':');
  std::string_view rest = text;
  if (colon != std::string_view::npos) {
    if (!Number(text.substr(0, colon), r.zone)) return false;
    rest = text.substr(colon + 1);
    if (rest == "*") {
      q = r;
      return true;
    }
  }
  const std::size_t slash = rest.find('/');
  if (slash == std::string_view::npos || !Number(rest.substr(0, slash), r.net)) return false;
  const std::string_view node = rest.substr(slash + 1);
  if (node == "*") {
    if (r.zone < 0) return false;  // N/* is not one of the forms
  } else if (!Number(node, r.node)) {
    return false;
  }
  q = r;
  return true;
}

}  // namespace twk
