// Node-list fields, the tab stop and the three result formats.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <stdexcept>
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

// Format 4: the address and four fields of the line, each at its column.
constexpr int kAddressColumns[4] = {13, 34, 50, 66};

// The address, written already, ends at d (len bytes after the entry's
// start); the fields of the line, which ends at lineEnd, follow. Every
// field that fits before its column is reached with one store of 32 blanks
// (the gap is never more than 21 there), and one of 32 or fewer bytes is
// copied as 32 when they all lie in the line; the bytes written past the
// entry's end are scratch (kAddressEntryScratch).
inline char* PutAddressField(char* d, std::size_t& len, std::size_t want, std::string_view t, const char* lineEnd) {
  if (len <= want) {
    std::memcpy(d, kBlanks, 32);
    d += want - len;
  } else {
    d = PutGap(d, 2 + want, true);
  }
  if (!t.empty() && t.size() <= 32 && lineEnd - t.data() >= 32)
    std::memcpy(d, t.data(), 32);
  else
    CopyShort(d, t.data(), t.size());
  len = want + t.size();
  return d + t.size();
}

inline __attribute__((always_inline)) char* PutAddressFields(char* d, std::size_t len, const NodeFields& f,
                                                            const char* lineEnd) {
  d = PutAddressField(d, len, kAddressColumns[0] - 1, f.system, lineEnd);
  d = PutAddressField(d, len, kAddressColumns[1] - 1, f.location, lineEnd);
  d = PutAddressField(d, len, kAddressColumns[2] - 1, f.sysop, lineEnd);
  d = PutAddressField(d, len, kAddressColumns[3] - 1, f.phone, lineEnd);
  *d++ = '\r';
  *d++ = '\n';
  return d;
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
  return PutAddressFields(d, static_cast<std::size_t>(d - start), f, lineEnd);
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
  return PutAddressFields(d, comma, SplitNodeLine(rest), rest.data() + rest.size());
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
  out.resize(at + MaxEntrySize(line.size()) + kAddressEntryScratch);
  char* end = FormatEntryTo(&out[at], line, choice);
  out.resize(static_cast<std::size_t>(end - out.data()));
}

}  // namespace twk
