// Node addresses from a list's structure lines, and address search texts.
#include "app/nodelist/address.h"

#include <cstdint>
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

// The keyword's bytes (at most eight) in one number, a-z and A-Z alike: an
// OR with 0x20 turns only an upper-case letter into the lower-case one, so
// against words of lower-case letters the compare stays exact.
constexpr std::uint64_t Word(const char* w) {
  std::uint64_t v = 0;
  for (int i = 0; w[i]; ++i) v |= static_cast<std::uint64_t>(static_cast<unsigned char>(w[i])) << (8 * i);
  return v;
}

// What the keyword of a line with a number does.
NodeLineKind KeywordKind(std::string_view k) {
  if (k.empty()) return NodeLineKind::kNode;
  if (k.size() > 6) return NodeLineKind::kNone;
  std::uint64_t w = 0;
  for (std::size_t i = 0; i < k.size(); ++i)
    w |= static_cast<std::uint64_t>(static_cast<unsigned char>(k[i]) | 0x20) << (8 * i);
  switch (w) {
    case Word("zone"):
      return NodeLineKind::kZone;
    case Word("region"):
    case Word("host"):
      return NodeLineKind::kNet;
    case Word("hub"):
    case Word("pvt"):
    case Word("hold"):
    case Word("down"):
      return NodeLineKind::kNode;
    default:
      return NodeLineKind::kNone;
  }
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

bool DefaultZoneSettingValid() {
  long v;
  const char* s = std::getenv("TWK_DEFAULT_ZONE");
  return !s || !*s || (Number(s, v) && v >= 1);
}

bool AddressesOffered() {
  const char* s = std::getenv("TWK_ADDRESSES");
  if (!s) return false;
  return LowerAscii(s) == "on";
}

NodeLineKind ClassifyLine(std::string_view line, long& n) {
  if (!line.empty() && line[0] == ',') {
    // Most lines: a plain node, one to five digits up to the next comma or
    // the line's end, no more than 65535.
    long v = 0;
    std::size_t i = 1;
    for (; i < line.size() && i <= 6 && line[i] >= '0' && line[i] <= '9'; ++i) v = v * 10 + (line[i] - '0');
    if (i == 1 || i > 6 || (i < line.size() && line[i] != ',') || v > kMaxNumber) return NodeLineKind::kNone;
    n = v;
    return NodeLineKind::kNode;
  }
  if (!line.empty() && line[0] == ';') return NodeLineKind::kNone;
  const std::size_t c1 = line.find(',');
  if (c1 == std::string_view::npos) return NodeLineKind::kNone;
  std::size_t c2 = line.find(',', c1 + 1);
  if (c2 == std::string_view::npos) c2 = line.size();
  const NodeLineKind kind = KeywordKind(line.substr(0, c1));
  if (kind == NodeLineKind::kNone || !Number(line.substr(c1 + 1, c2 - c1 - 1), n)) return NodeLineKind::kNone;
  return kind;
}

NodeLineKind ClassifyKeywordLine(std::string_view keyword, std::string_view number, long& n) {
  const NodeLineKind kind = KeywordKind(keyword);
  if (kind == NodeLineKind::kNone || !NodeNumber(number, n)) return NodeLineKind::kNone;
  return kind;
}

bool AddressTracker::Line(std::string_view line, NodeAddress& at) {
  long n;
  switch (ClassifyLine(line, n)) {
    case NodeLineKind::kNone:
      return false;
    case NodeLineKind::kZone:
      at_.zone = at_.net = n;
      at_.node = 0;
      break;
    case NodeLineKind::kNet:
      at_.net = n;
      at_.node = 0;
      break;
    case NodeLineKind::kNode:
      at_.node = n;
      break;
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
