// Node-list fields, the tab stop, the result formats and the address output.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "app/nodelist/address_scan.h"
#include "app/nodelist/nodelist.h"

namespace twk {

void TabTo(std::string& out, std::size_t& lineLen, int col) {
  const std::size_t want = col > 1 ? static_cast<std::size_t>(col - 1) : 0;
  if (lineLen < want) {
    out.append(want - lineLen, ' ');
  } else if (lineLen > want) {
    // No room left on this line: the field goes to the same column of the next.
    out += "\r\n";
    out.append(want, ' ');
  }
  lineLen = want;
}

namespace {

// Bit k set when p[k] is a comma, for the 16 bytes at p.
inline std::uint32_t CommaBits16(const char* p) {
#if defined(__SSE2__)
  const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  return static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_set1_epi8(','))));
#else
  std::uint32_t bits = 0;
  for (int k = 0; k < 16; ++k) bits |= static_cast<std::uint32_t>(p[k] == ',') << k;
  return bits;
#endif
}

}  // namespace

namespace {

// SplitNodeLine, made inline where a caller wants it so. With kCommas 6
// (the address output, which writes neither the baud rate nor the flags)
// the search stops at the sixth comma: the fields up to the phone number
// are the same, the baud rate is the rest of the line, the flags empty.
template <int kCommas>
inline __attribute__((always_inline)) NodeFields SplitFields(std::string_view line) {
  static_assert(kCommas == 6 || kCommas == 7, "the fields up to the phone number or all of them");
  // The positions of the first seven commas, found sixteen bytes at a time
  // as a bit mask taken lowest first; the bytes after the last whole chunk
  // are read as the line's last 16 bytes, so that no load passes its end.
  const char* const data = line.data();
  const std::size_t n = line.size();
  std::size_t comma[8];  // one spare: the slow path below names comma[found] for found < 7
  int found = 0;
  std::size_t k = 0;
  for (; k + 16 <= n; k += 16) {
    for (std::uint32_t bits = CommaBits16(data + k); bits; bits &= bits - 1) {
      comma[found] = k + static_cast<std::size_t>(__builtin_ctz(bits));
      if (++found == kCommas) goto all_seven;
    }
  }
  if (k < n) {
    std::uint32_t bits = 0;
    std::size_t base = k;
    if (n >= 16) {
      base = n - 16;
      bits = CommaBits16(data + base) & (0xffffu << (k - base));  // the bytes before k are done
    } else {
      for (std::size_t j = 0; j < n; ++j) bits |= static_cast<std::uint32_t>(data[j] == ',') << j;
    }
    for (; bits; bits &= bits - 1) {
      comma[found] = base + static_cast<std::size_t>(__builtin_ctz(bits));
      if (++found == kCommas) goto all_seven;
    }
  }
  {
    // Fewer than seven (kCommas) commas: the field whose comma is missing is the rest
    // of the line, the ones after it are empty.
    auto field = [&](int i) {
      if (i > found) return std::string_view();
      const std::size_t from = i == 0 ? 0 : comma[i - 1] + 1;
      const std::size_t to = i < found ? comma[i] : n;
      return std::string_view(data + from, to - from);
    };
    return NodeFields{field(0), field(1), field(2), field(3), field(4), field(5), field(6), field(7)};
  }
all_seven:
  // Field i runs from after comma i - 1 to comma i; the flags are everything
  // after the seventh comma, commas included.
  auto between = [data](std::size_t from, std::size_t to) { return std::string_view(data + from, to - from); };
  if (kCommas == 6)
    return NodeFields{between(0, comma[0]),           between(comma[0] + 1, comma[1]),
                      between(comma[1] + 1, comma[2]), between(comma[2] + 1, comma[3]),
                      between(comma[3] + 1, comma[4]), between(comma[4] + 1, comma[5]),
                      between(comma[5] + 1, n),        std::string_view()};
  return NodeFields{between(0, comma[0]),
                    between(comma[0] + 1, comma[1]),
                    between(comma[1] + 1, comma[2]),
                    between(comma[2] + 1, comma[3]),
                    between(comma[3] + 1, comma[4]),
                    between(comma[4] + 1, comma[5]),
                    between(comma[5] + 1, comma[6]),
                    between(comma[6] + 1, n)};
}

}  // namespace

// Not inline in the formats 1 to 3, which took it as a call when it was
// measured.
__attribute__((noinline)) NodeFields SplitNodeLine(std::string_view line) { return SplitFields<7>(line); }

namespace {

// Where the tab stops of one result line put its three fields: the gap
// before the second and third field is either blanks or a line end and the
// indentation of the next line (TabTo). Sizes only; PutLine writes the bytes.
struct LineLayout {
  std::size_t gap1, gap2, size;
  bool break1, break2;
};

inline std::size_t Gap(std::size_t len, std::size_t want, bool& brk) {
  brk = len > want;
  return len < want ? want - len : brk ? 2 + want : 0;
}

LineLayout Layout(std::string_view a, std::string_view b, std::string_view c) {
  LineLayout l;
  l.gap1 = Gap(a.size(), 34, l.break1);
  l.gap2 = Gap(34 + b.size(), 52, l.break2);
  l.size = a.size() + l.gap1 + b.size() + l.gap2 + c.size() + 2;
  return l;
}

// Copies a short field without a call: whole 16-byte pieces and one last
// piece that may overlap the one before (never past the field's end).
inline void CopyShort(char* d, const char* s, std::size_t n) {
  if (n >= 16) {
    for (std::size_t i = 0; i + 16 <= n; i += 16) std::memcpy(d + i, s + i, 16);
    std::memcpy(d + n - 16, s + n - 16, 16);
  } else if (n >= 8) {
    std::memcpy(d, s, 8);
    std::memcpy(d + n - 8, s + n - 8, 8);
  } else if (n >= 4) {
    std::memcpy(d, s, 4);
    std::memcpy(d + n - 4, s + n - 4, 4);
  } else if (n > 0) {
    d[0] = s[0];
    d[n / 2] = s[n / 2];
    d[n - 1] = s[n - 1];
  }
}

inline char* Put(char* d, std::string_view t) {
  CopyShort(d, t.data(), t.size());
  return d + t.size();
}

// Blanks for the gaps before the tab stops (a gap is at most 2 + 65 bytes).
struct Blanks {
  char b[80];
  constexpr Blanks() : b() {
    for (char& c : b) c = ' ';
  }
};
constexpr Blanks kBlankRun;
constexpr const char* kBlanks = kBlankRun.b;

// A gap: blanks, or a line end and the indentation of the next line.
inline char* PutGap(char* d, std::size_t gap, bool brk) {
  CopyShort(d, kBlanks, gap);
  if (brk) {
    d[0] = '\r';
    d[1] = '\n';
  }
  return d + gap;
}

char* PutLine(char* d, const LineLayout& l, std::string_view a, std::string_view b,
              std::string_view c) {
  d = Put(d, a);
  d = PutGap(d, l.gap1, l.break1);
  d = Put(d, b);
  d = PutGap(d, l.gap2, l.break2);
  d = Put(d, c);
  *d++ = '\r';
  *d++ = '\n';
  return d;
}

}  // namespace

namespace {

// Format 4, the address output: an entry of one or two lines (more only for
// fields no two lines of 79 columns can hold). The first line: the address
// from column 1, the system name at column 16, then how to reach the node
// (the phone number, the internet connections) from column 50; the second,
// indented: the place at column 16 and the SysOp at column 50. A piece goes
// to its column when it fits there, else one blank after what comes before
// it; the reach pieces that do not fit on the first line follow the SysOp on
// the second, and a piece that does not fit on the second starts another
// line. Fields are written whole, as the line has them.
constexpr std::size_t kAddressLineWidth = 79;
constexpr std::size_t kAddressNameColumn = 16;   // system name, place, a new line's first piece
constexpr std::size_t kAddressReachColumn = 50;  // phone and internet, SysOp

// The lines of one entry as they are written: the column the current line
// has reached, and whether it holds a piece yet.
class EntryLines {
 public:
  // Writes at d, whose current line holds `used` columns already; with no
  // d, only counts the lines and columns (a trial of a layout).
  EntryLines(char* d, std::size_t used) : d_(d), col_(used) {}

  // Whether a piece of n bytes fits on the current line at column (0: no
  // column of its own, one blank after what is there).
  bool Fits(std::size_t n, std::size_t column) const { return StartFor(n, column) + n <= kAddressLineWidth; }
  // Writes the piece at its column, else one blank after what is there;
  // with mayBreak, a piece that fits neither way on a line that holds
  // something starts a new line.
  void Put(const char* p, std::size_t n, std::size_t column, bool mayBreak) {
    if (n == 0) return;
    if (mayBreak && col_ > 0 && !Fits(n, column)) NewLine();
    const std::size_t at = StartFor(n, column);
    if (d_) {
      std::memcpy(d_, kBlanks, at - col_);  // at most 49: the last column less one
      d_ += at - col_;
      std::memcpy(d_, p, n);
      d_ += n;
    }
    col_ = at + n;
  }
  void NewLine() {
    if (d_) {
      *d_++ = '\r';
      *d_++ = '\n';
    }
    col_ = 0;
    ++lines_;
  }
  char* end() const { return d_; }
  std::size_t lines() const { return lines_; }

 private:
  // Where a piece of n bytes starts: at its column when the line has not
  // reached it yet and the piece ends in the line there, else one blank
  // after what is there. On an empty line a piece without a column takes
  // the name column.
  std::size_t StartFor(std::size_t n, std::size_t column) const {
    if (column == 0 && col_ == 0) column = kAddressNameColumn;
    if (column > 0 && col_ + 1 < column && column - 1 + n <= kAddressLineWidth) return column - 1;
    return col_ + 1;
  }

  char* d_;
  std::size_t col_;
  std::size_t lines_ = 0;
};

// A telephone that reaches no one: empty, "-Unpublished-" in any letter
// case, or noughts and dashes alone ("000-0-0-0-0").
bool Unpublished(std::string_view phone) {
  if (phone.empty()) return true;
  static constexpr char kWord[] = "-UNPUBLISHED-";
  if (phone.size() == sizeof kWord - 1) {
    bool same = true;
    for (std::size_t i = 0; same && i < phone.size(); ++i) same = UpperAsciiChar(phone[i]) == kWord[i];
    if (same) return true;
  }
  return phone.find_first_not_of("0-") == std::string_view::npos && phone.find('0') != std::string_view::npos;
}

// The internet protocols of the node-list flags and their default ports.
struct InternetProtocol {
  char flag[4];
  const char* name;
  unsigned port;
};
constexpr InternetProtocol kProtocols[] = {
    {"IBN", "binkp", 24554}, {"ITN", "telnet", 23}, {"IFC", "ifcico", 60179},
    {"IVM", "vmodem", 3141}, {"IFT", "ftp", 21},
};
constexpr int kProtocolCount = sizeof kProtocols / sizeof kProtocols[0];

// The flag's name (before any ':') is name. Flags are upper case, as
// FTS-5001 writes them.
bool FlagIs(std::string_view flag, const char* name) {
  if (flag.size() < 3 || (flag.size() > 3 && flag[3] != ':')) return false;
  return flag[0] == name[0] && flag[1] == name[1] && flag[2] == name[2];
}

bool AllDigits(std::string_view t) {
  return !t.empty() && t.find_first_not_of("0123456789") == std::string_view::npos;
}

// A system name that reads as a host name (letters, digits, '-' and '.',
// one dot at least, a letter or digit at each end): FTS-5001 lets a node
// give its host there when no flag holds it.
bool ReadsAsHost(std::string_view t) {
  if (t.size() < 3 || t.find('.') == std::string_view::npos) return false;
  for (char c : t)
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.'))
      return false;
  auto alnum = [](char c) { return c != '-' && c != '.'; };
  return alnum(t.front()) && alnum(t.back());
}

// The host and the port of a protocol flag's value ("host", "host:port",
// "port", "[v6]", "[v6]:port"; an address of several colons unbracketed is
// all host).
void HostAndPort(std::string_view v, std::string_view& host, std::string_view& port) {
  host = port = std::string_view();
  if (v.empty()) return;
  if (v[0] == '[') {
    const std::size_t close = v.find(']');
    if (close != std::string_view::npos) {
      host = v.substr(0, close + 1);
      if (close + 1 < v.size() && v[close + 1] == ':') port = v.substr(close + 2);
      return;
    }
    host = v;
    return;
  }
  const std::size_t colon = v.find(':');
  if (colon == std::string_view::npos) {
    (AllDigits(v) ? port : host) = v;
  } else if (v.find(':', colon + 1) != std::string_view::npos) {
    host = v;
  } else {
    host = v.substr(0, colon);
    port = v.substr(colon + 1);
  }
}

// The port as shown: nothing when it is the protocol's default.
std::string_view ShownPort(std::string_view port, unsigned defaultPort) {
  if (AllDigits(port)) {
    std::size_t i = 0;
    while (i + 1 < port.size() && port[i] == '0') ++i;
    const std::string_view digits = port.substr(i);
    if (digits.size() <= 5 && static_cast<unsigned>(std::stoul(std::string(digits))) == defaultPort)
      return std::string_view();
  }
  return port;
}

// The internet groups of the flags in text, the end of each in ends;
// returns their number. The protocol flags are read in order; the hosts they
// name, the INA host for those that name none, and the system name when it
// reads as a host and no INA is given. A group is the protocols of one host
// and one shown port.
std::size_t InternetGroupsTo(std::string_view flags, std::string_view systemName, std::string& text,
                             std::size_t ends[kMaxInternetGroups]) {
  text.clear();
  if (flags.empty() || std::memchr(flags.data(), 'I', flags.size()) == nullptr) return 0;
  struct Use {
    int protocol;
    std::string_view host, port;
  };
  constexpr int kMaxUses = 16;
  Use uses[kMaxUses];
  int used = 0;
  std::string_view ina;
  for (std::size_t from = 0; from <= flags.size();) {
    std::size_t comma = flags.find(',', from);
    if (comma == std::string_view::npos) comma = flags.size();
    const std::string_view flag = flags.substr(from, comma - from);
    from = comma + 1;
    if (flag.size() < 3 || flag[0] != 'I') continue;
    if (FlagIs(flag, "INA")) {
      if (ina.empty() && flag.size() > 4) ina = flag.substr(4);
      continue;
    }
    for (int k = 0; k < kProtocolCount && used < kMaxUses; ++k) {
      if (!FlagIs(flag, kProtocols[k].flag)) continue;
      Use& u = uses[used++];
      u.protocol = k;
      HostAndPort(flag.size() > 4 ? flag.substr(4) : std::string_view(), u.host, u.port);
      u.port = ShownPort(u.port, kProtocols[k].port);
      break;
    }
  }
  if (used == 0) return 0;
  std::string_view fallback = ina;
  if (fallback.empty() && ReadsAsHost(systemName)) fallback = systemName;
  for (int i = 0; i < used; ++i)
    if (uses[i].host.empty()) uses[i].host = fallback;
  // Groups in the order of their first protocol; a protocol once in each.
  std::size_t groups = 0;
  bool done[kMaxUses] = {};
  for (int i = 0; i < used && groups < kMaxInternetGroups; ++i) {
    if (done[i]) continue;
    const std::size_t start = text.size();
    bool seen[kProtocolCount] = {};
    for (int j = i; j < used; ++j) {
      if (done[j] || uses[j].host != uses[i].host || uses[j].port != uses[i].port) continue;
      done[j] = true;
      if (seen[uses[j].protocol]) continue;
      seen[uses[j].protocol] = true;
      if (text.size() > start) text += ',';
      text += kProtocols[uses[j].protocol].name;
    }
    if (!uses[i].host.empty()) {
      text += ' ';
      text.append(uses[i].host.data(), uses[i].host.size());
      if (!uses[i].port.empty()) text += ':';
    } else if (!uses[i].port.empty()) {
      text += " port ";
    }
    text.append(uses[i].port.data(), uses[i].port.size());
    ends[groups++] = text.size();
  }
  return groups;
}

}  // namespace

std::vector<std::string> InternetReach(std::string_view flags, std::string_view systemName) {
  std::string text;
  std::size_t ends[kMaxInternetGroups];
  const std::size_t n = InternetGroupsTo(flags, systemName, text, ends);
  std::vector<std::string> groups;
  for (std::size_t g = 0, from = 0; g < n; from = ends[g++]) groups.push_back(text.substr(from, ends[g] - from));
  return groups;
}

namespace {

// The fields of the line after the address, which takes `used` columns
// of the first line and ends at d.
inline char* PutAddressFields(char* d, std::size_t used, const NodeFields& f) {
  // The flags: after the seventh comma, which a split at six leaves in the
  // baud rate's field.
  std::string_view flags = f.flags;
  if (flags.empty()) {
    std::size_t comma = 0;
    while (comma < f.baud.size() && f.baud[comma] != ',') ++comma;
    if (comma < f.baud.size()) flags = f.baud.substr(comma + 1);
  }
  thread_local std::string internet;
  std::size_t ends[kMaxInternetGroups];
  const std::size_t groups = InternetGroupsTo(flags, f.system, internet, ends);
  // The reach pieces: the phone unless it is unpublished and the internet
  // reaches the node, then the internet groups.
  struct Piece {
    const char* p;
    std::size_t n;
  } reach[1 + kMaxInternetGroups];
  std::size_t pieces = 0;
  if (!f.phone.empty() && !(groups > 0 && Unpublished(f.phone))) reach[pieces++] = {f.phone.data(), f.phone.size()};
  for (std::size_t g = 0, from = 0; g < groups; from = ends[g++])
    reach[pieces++] = {internet.data() + from, ends[g] - from};

  EntryLines out(d, used);
  out.Put(f.system.data(), f.system.size(), kAddressNameColumn, false);
  std::size_t r = 0;
  for (; r < pieces && out.Fits(reach[r].n, r == 0 ? kAddressReachColumn : 0); ++r)
    out.Put(reach[r].p, reach[r].n, r == 0 ? kAddressReachColumn : 0, false);
  if (!f.location.empty() || !f.sysop.empty() || r < pieces) {
    // The second line and what follows it, with the SysOp at its column or
    // one blank after the place: at its column unless reach pieces are left
    // for the line and one blank saves a line.
    auto rest = [&](EntryLines& to, std::size_t sysopColumn) {
      to.NewLine();
      to.Put(f.location.data(), f.location.size(), kAddressNameColumn, true);
      to.Put(f.sysop.data(), f.sysop.size(), sysopColumn, true);
      for (std::size_t k = r; k < pieces; ++k) to.Put(reach[k].p, reach[k].n, 0, true);
    };
    std::size_t sysopColumn = kAddressReachColumn;
    if (r < pieces) {
      EntryLines atColumn(nullptr, 0), oneBlank(nullptr, 0);
      rest(atColumn, kAddressReachColumn);
      rest(oneBlank, 0);
      if (oneBlank.lines() < atColumn.lines()) sysopColumn = 0;
    }
    rest(out, sysopColumn);
  }
  out.NewLine();
  return out.end();
}

}  // namespace

namespace {

// The decimal digits of v, 0 to 99999 (addresses stop at 65535; larger
// values are written whole, more slowly).
char* PutNumber(char* d, long v) {
  if (v < 0 || v > 99999) {
    const std::string t = std::to_string(v);
    std::memcpy(d, t.data(), t.size());
    return d + t.size();
  }
  const unsigned u = static_cast<unsigned>(v);
  const int n = u < 10 ? 1 : u < 100 ? 2 : u < 1000 ? 3 : u < 10000 ? 4 : 5;
  unsigned r = u;
  for (int k = n - 1; k >= 0; --k) {
    d[k] = static_cast<char>('0' + r % 10);
    r /= 10;
  }
  return d + n;
}

}  // namespace

namespace {

// The "zone:net/" of a, at d; returns its end.
inline char* PutAddressPrefix(char* d, const NodeAddress& a) {
  // The "zone:net/" of consecutive entries is mostly the same: kept written,
  // and copied as 16 bytes whatever its length.
  thread_local long zone = -1, net = -1;
  thread_local char prefix[48];  // room for any two longs
  thread_local std::size_t prefixLen = 0;
  if (a.zone != zone || a.net != net) {
    char* e = PutNumber(prefix, a.zone);
    *e++ = ':';
    e = PutNumber(e, a.net);
    *e++ = '/';
    prefixLen = static_cast<std::size_t>(e - prefix);
    zone = a.zone;
    net = a.net;
  }
  if (prefixLen <= 16)
    std::memcpy(d, prefix, 16);
  else
    std::memcpy(d, prefix, prefixLen);
  return d + prefixLen;
}

}  // namespace

char* PutAddress(char* d, const NodeAddress& a) { return PutNumber(PutAddressPrefix(d, a), a.node); }

char* FormatAddressEntryTo(char* d, const NodeAddress* a, std::string_view line) {
  return FormatAddressEntryTo(d, a, line, SplitNodeLine(line), false);
}

namespace {

inline __attribute__((always_inline)) char* AddressEntry(char* d, const NodeAddress* a, std::string_view line,
                                                        const NodeFields& f, bool nodeAsWritten) {
  char* const start = d;
  const char* const lineEnd = line.data() + line.size();
  if (a && nodeAsWritten) {
    // The node's digits (one to five) as the line has them, as 8 bytes
    // where the line holds them.
    d = PutAddressPrefix(d, *a);
    if (lineEnd - f.node.data() >= 8)
      std::memcpy(d, f.node.data(), 8);
    else
      CopyShort(d, f.node.data(), f.node.size());
    d += f.node.size();
  } else if (a) {
    d = PutAddress(d, *a);
  }
  return PutAddressFields(d, static_cast<std::size_t>(d - start), f);
}

}  // namespace

char* FormatAddressEntryTo(char* d, const NodeAddress* a, std::string_view line, const NodeFields& f,
                           bool nodeAsWritten) {
  return AddressEntry(d, a, line, f, nodeAsWritten);
}

char* RunAddresses::Entry(char* d, std::string_view line) {
  const NodeFields f = SplitFields<6>(line);
  long n = 0;
  const NodeLineKind kind = ClassifyFields(f.keyword, f.node, n, line.data() + line.size());
  NodeAddress at;
  if (!Take(static_cast<std::size_t>(reinterpret_cast<const unsigned char*>(line.data()) - p_), line.size(), kind, n,
            at))
    return AddressEntry(d, nullptr, line, f, false);
  // The number of an entry is one to five digits. The node is that number
  // unless the line starts a zone or a net, whose node is 0: the digits are
  // the node's own text when they do not start with 0 and the node is not
  // 0, or when they are a single 0.
  const bool asWritten = f.node[0] != '0' ? at.node != 0 : f.node.size() == 1;
  return AddressEntry(d, &at, line, f, asWritten);
}

namespace {

// Format 4 of "address,line": the address text up to the first comma, then
// the line. Kept out of FormatEntryTo, whose formats 1 to 3 then take no
// room for it.
__attribute__((noinline)) char* AddressRecordEntry(char* d, std::string_view line) {
  const std::size_t comma = std::min(line.find(','), line.size());
  d = Put(d, line.substr(0, comma));
  const std::string_view rest = line.substr(std::min(comma + 1, line.size()));
  return PutAddressFields(d, comma, SplitNodeLine(rest));
}

}  // namespace

char* FormatEntryTo(char* d, std::string_view line, char choice) {
  if (choice == '4') return AddressRecordEntry(d, line);
  if (choice == '3') {
    std::memcpy(d, line.data(), line.size());
    d += line.size();
    *d++ = '\r';
    *d++ = '\n';
    return d;
  }
  if (choice != '1' && choice != '2') throw std::invalid_argument("unknown output choice");
  const NodeFields f = SplitNodeLine(line);
  d = PutLine(d, Layout(f.system, f.phone, f.location), f.system, f.phone, f.location);
  if (choice == '2') {
    d = PutLine(d, Layout(f.sysop, f.baud, f.flags), f.sysop, f.baud, f.flags);
    *d++ = '\r';
    *d++ = '\n';
  }
  return d;
}

void FormatEntry(std::string& out, std::string_view line, char choice) {
  if (choice < '1' || choice > '4') throw std::invalid_argument("unknown output choice");
  const std::size_t at = out.size();
  out.resize(at + (choice == '4' ? MaxAddressEntrySize(line.size()) : MaxEntrySize(line.size())) +
             kAddressEntryScratch);
  char* end = FormatEntryTo(&out[at], line, choice);
  out.resize(static_cast<std::size_t>(end - out.data()));
}

}  // namespace twk
