// Node addresses from a list's structure lines, and address search texts.
#include "app/nodelist/address.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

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
// The keywords by their words: the word times kWordHash, its top three
// bits, picks one slot of eight for each of the seven keywords (checked
// below), so that a keyword is one multiplication and one compare, with
// no branch on which keyword it is.
constexpr std::uint64_t kWordHash = 0x612e7696a6cecc1bull;
constexpr int WordSlot(std::uint64_t w) { return static_cast<int>((w * kWordHash) >> 61); }

struct KeywordSlots {
  std::uint64_t word[8];
  NodeLineKind kind[8];
  constexpr KeywordSlots() : word(), kind() {
    for (std::uint64_t& w : word) w = ~std::uint64_t{0};  // no folded keyword is all ones
    const char* const words[7] = {"zone", "region", "host", "hub", "pvt", "hold", "down"};
    const NodeLineKind kinds[7] = {NodeLineKind::kZone, NodeLineKind::kNet,  NodeLineKind::kNet, NodeLineKind::kNode,
                                   NodeLineKind::kNode, NodeLineKind::kNode, NodeLineKind::kNode};
    for (int i = 0; i < 7; ++i) {
      word[WordSlot(Word(words[i]))] = Word(words[i]);
      kind[WordSlot(Word(words[i]))] = kinds[i];
    }
  }
  constexpr int Filled() const {
    int n = 0;
    for (std::uint64_t w : word) n += w != ~std::uint64_t{0};
    return n;
  }
};
constexpr KeywordSlots kKeywords;
static_assert(kKeywords.Filled() == 7, "every keyword needs a slot of its own");

// What a keyword of one to six bytes, as its folded word, does.
NodeLineKind WordKind(std::uint64_t w) {
  const int slot = WordSlot(w);
  return kKeywords.word[slot] == w ? kKeywords.kind[slot] : NodeLineKind::kNone;
}

// What the keyword of a line with a number does. With `end`, the bytes
// before it may all be read: where 8 are there from the keyword on, its
// bytes are read at once.
NodeLineKind KeywordKind(std::string_view k, const char* end = nullptr) {
  if (k.empty()) return NodeLineKind::kNode;
  if (k.size() > 6) return NodeLineKind::kNone;
  std::uint64_t w = 0;
  if (end && end - k.data() >= 8) {
    std::memcpy(&w, k.data(), 8);
    w = (w | 0x2020202020202020ull) & ((std::uint64_t{1} << (8 * k.size())) - 1);
  } else {
    for (std::size_t i = 0; i < k.size(); ++i)
      w |= static_cast<std::uint64_t>(static_cast<unsigned char>(k[i]) | 0x20) << (8 * i);
  }
  return WordKind(w);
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

NodeLineKind ClassifyKeywordLine(std::string_view keyword, std::string_view number, long& n, const char* end) {
  const NodeLineKind kind = KeywordKind(keyword, end);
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
