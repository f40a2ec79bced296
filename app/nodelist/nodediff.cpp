// The node list's CRC-16 and the application of node diffs as a stream.
#include "app/nodelist/nodediff.h"

#include <algorithm>
#include <cstring>
#include <memory>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "app/nodelist/wide_loops.h"
#include "doorkit/bytemask.h"
#include "doorkit/textio.h"

namespace twk {

namespace {

// The CRC by slices: t[0] is the byte table of the polynomial, t[k] the
// effect of a byte followed by k zero bytes, so that sixteen bytes take
// sixteen independent lookups instead of a chain of sixteen.
constexpr int kSlices = 16;
struct CrcTables {
  std::uint16_t t[kSlices][256];
  CrcTables() {
    for (int i = 0; i < 256; ++i) {
      std::uint16_t c = static_cast<std::uint16_t>(i << 8);
      for (int k = 0; k < 8; ++k) c = static_cast<std::uint16_t>(c & 0x8000 ? (c << 1) ^ 0x1021 : c << 1);
      t[0][i] = c;
    }
    for (int k = 1; k < kSlices; ++k)
      for (int i = 0; i < 256; ++i)
        t[k][i] = static_cast<std::uint16_t>((t[k - 1][i] << 8) ^ t[0][t[k - 1][i] >> 8]);
  }
};
const CrcTables kCrc;

// Index of the first CR, LF or byte 26 in p[0..n), or n.
std::size_t FindStop(const unsigned char* p, std::size_t n) {
  std::size_t i = 0;
  for (; i + 16 <= n; i += 16) {
    const std::uint32_t m = ByteChunk(p + i).IsAnyOf('\r', '\n', 26);
    if (m) return i + LowestBit(m);
  }
  while (i < n && p[i] != '\r' && p[i] != '\n' && p[i] != 26) ++i;
  return i;
}

// Feeds a list's bytes piece by piece: the first line is read for its
// claimed value (up to kMaxFirstLine bytes), the bytes after its end go
// into the CRC until a byte 26.
class ListChecker {
 public:
  // False once a byte 26 has been met: nothing more counts.
  bool Feed(const char* p, std::size_t n) {
    std::size_t i = 0;
    while (state_ != kDone && i < n) {
      if (state_ == kFirst) {
        const std::size_t stop = i + FindStop(reinterpret_cast<const unsigned char*>(p) + i, n - i);
        const std::size_t keep = std::min(stop - i, kMaxFirstLine + 1 - std::min(first_.size(), kMaxFirstLine + 1));
        first_.append(p + i, keep);
        i = stop;
        if (i == n) break;
        const char c = p[i++];
        state_ = c == 26 ? kDone : c == '\r' ? kAfterCr : kBody;
        continue;
      }
      if (state_ == kAfterCr) {
        state_ = kBody;
        if (p[i] == '\n') ++i;
        continue;
      }
      const void* z = std::memchr(p + i, 26, n - i);
      const std::size_t end = z ? static_cast<std::size_t>(static_cast<const char*>(z) - p) : n;
      crc_ = Crc16(p + i, end - i, crc_);
      i = end;
      if (z) state_ = kDone;
    }
    return state_ != kDone;
  }
  ListCrc Result() const {
    std::uint16_t claimed;
    if (first_.size() > kMaxFirstLine || !ClaimedCrc(first_, claimed)) return ListCrc::Absent;
    return claimed == crc_ ? ListCrc::Matches : ListCrc::Differs;
  }

 private:
  enum State { kFirst, kAfterCr, kBody, kDone } state_ = kFirst;
  std::string first_;
  std::uint16_t crc_ = 0;
};

// "A12" and the like: the command letter and its count, nothing else.
bool Command(const std::string& line, char& op, long long& count) {
  // At most nine digits follow the letter, so count stays below 1,000,000,000 and cannot overflow.
  // "A0" passes and does nothing.
  if (line.size() < 2 || line.size() > 10) return false;
  op = line[0];
  if (op != 'A' && op != 'C' && op != 'D') return false;
  count = 0;
  for (std::size_t i = 1; i < line.size(); ++i) {
    if (line[i] < '0' || line[i] > '9') return false;
    count = count * 10 + (line[i] - '0');
  }
  return true;
}

constexpr std::size_t kBlock = 256 * 1024;

// The new list as it is written: gathered into blocks for the sink, its CRC
// and first line followed on the way. A span at least a quarter block long
// goes to the sink as it is, without a copy.
class Output {
 public:
  explicit Output(const ByteSink& sink) : sink_(sink), buf_(new char[kBlock]) {}
  void Put(const char* p, std::size_t n) {
    if (n >= kBlock / 4) {
      Flush();
      Pass(p, n);
      return;
    }
    if (len_ + n > kBlock) Flush();
    std::memcpy(buf_.get() + len_, p, n);
    len_ += n;
  }
  void Flush() {
    if (len_ == 0) return;
    Pass(buf_.get(), len_);
    len_ = 0;
  }
  ListCrc Crc() const { return check_.Result(); }

 private:
  void Pass(const char* p, std::size_t n) {
    check_.Feed(p, n);
    sink_(p, n);
  }
  const ByteSink& sink_;
  std::unique_ptr<char[]> buf_;
  std::size_t len_ = 0;
  ListChecker check_;
};

// The bits set in a mask, without a call to the compiler's library (the
// build targets processors without a popcount instruction too).
inline int Ones64(std::uint64_t x) {
  x = x - ((x >> 1) & 0x5555555555555555ull);
  x = (x & 0x3333333333333333ull) + ((x >> 2) & 0x3333333333333333ull);
  x = (x + (x >> 4)) & 0x0f0f0f0f0f0f0f0full;
  return static_cast<int>((x * 0x0101010101010101ull) >> 56);
}

// A text read from a source block by block, by the rules of TextReader: a
// line at a time, or many lines at once, which go out as runs of the block.
class LineStream {
 public:
  explicit LineStream(const ByteSource& src) : src_(src), buf_(new char[kBlock]) {}

  // The next line, of which at most `bound` bytes are kept in `line` (the
  // rest is passed over; `longer` says so); false at the end of the text.
  bool ReadLine(std::string& line, std::size_t bound, bool& longer) {
    line.clear();
    longer = false;
    if (ended_) return false;
    for (;;) {
      if (pos_ >= len_ && !Fill()) return EndText();
      const unsigned char* b = Bytes();
      if (skipLf_) {
        skipLf_ = false;
        if (b[pos_] == '\n') {
          ++pos_;
          continue;
        }
      }
      const std::size_t stop = pos_ + FindStop(b + pos_, len_ - pos_);
      if (stop > pos_) {
        midLine_ = true;
        const std::size_t take = std::min(stop - pos_, bound - std::min(bound, line.size()));
        line.append(buf_.get() + pos_, take);
        if (take < stop - pos_) longer = true;
      }
      pos_ = stop;
      if (stop == len_) continue;
      const unsigned char c = b[pos_++];
      if (c == 26) return EndText();
      skipLf_ = c == '\r';
      midLine_ = false;
      ++lines_;
      return true;
    }
  }

  // Passes up to `count` lines, each with its text and CR LF to out (none
  // to a null out). Returns the lines passed: fewer than count at the end
  // of the text. Lines that end in CR LF already go out as runs of the
  // block, as they stand.
  long long Copy(long long count, Output* out) {
    const long long before = lines_;
    long long left = count;
    while (left > 0 && !ended_) {
      if (pos_ >= len_ && !Fill()) {
        if (midLine_ && out) out->Put("\r\n", 2);
        if (EndText()) --left;
        break;
      }
      const unsigned char* b = Bytes();
      if (skipLf_) {
        skipLf_ = false;
        if (b[pos_] == '\n') {
          ++pos_;
          continue;
        }
      }
      std::size_t run = pos_;  // the start of the bytes not yet given to out
      std::size_t i = pos_;
      auto give = [&](std::size_t from, std::size_t to) {
        if (out && to > from) out->Put(buf_.get() + from, to - from);
      };
      // 64 bytes at a time, while every line end in them is CR LF, no byte
      // 26 is among them and the lines they end are fewer than are left:
      // the run goes on over them.
      while (left > 64 && i + 65 <= len_) {
        std::uint64_t cr = 0, lf = 0, z = 0;
        for (int k = 0; k < 4; ++k) {
          const ByteChunk c(b + i + 16 * k);
          cr |= static_cast<std::uint64_t>(c.Is('\r')) << (16 * k);
          lf |= static_cast<std::uint64_t>(c.Is('\n')) << (16 * k);
          z |= c.Is(26);
        }
        // Each CR has its LF right after it (the 65th byte is the next
        // step's first), each LF its CR right before it in the step.
        const std::uint64_t lfAfter = (lf >> 1) | (b[i + 64] == '\n' ? 1ull << 63 : 0);
        if (z || cr != lfAfter || (lf & ~(cr << 1)) != 0) break;
        const int ended = Ones64(cr);
        left -= ended;
        lines_ += ended;
        if (cr >> 63) {
          i += 65;  // the last line's LF is the next step's first byte
          midLine_ = false;
        } else {
          i += 64;
          // Text after the step's last line end begins a line.
          midLine_ = cr == 0 || 63 - __builtin_clzll(cr) < 62;
        }
      }
      // Then a line at a time.
      while (left > 0 && i < len_) {
        const std::size_t stop = i + FindStop(b + i, len_ - i);
        if (stop > i) midLine_ = true;
        if (stop == len_) {
          i = stop;
          break;  // the line goes on in the next block
        }
        const unsigned char c = b[stop];
        if (c == '\r' && stop + 1 < len_ && b[stop + 1] == '\n') {
          i = stop + 2;  // CR LF: part of the run
          midLine_ = false;
          ++lines_;
          --left;
          continue;
        }
        // Any other line end, or byte 26: the run up to the line's end,
        // then CR LF of its own.
        give(run, stop);
        i = run = stop + 1;
        if (c == 26) {
          pos_ = i;
          if (midLine_ && out) out->Put("\r\n", 2);
          if (EndText()) --left;
          return lines_ - before;
        }
        if (out) out->Put("\r\n", 2);
        midLine_ = false;
        ++lines_;
        --left;
        if (c == '\r') {
          if (i == len_) {
            skipLf_ = true;  // its LF, if any, begins the next block
          } else if (b[i] == '\n') {
            run = ++i;
          }
        }
      }
      give(run, i);
      pos_ = i;
    }
    return lines_ - before;
  }

 private:
  const unsigned char* Bytes() const { return reinterpret_cast<const unsigned char*>(buf_.get()); }
  bool Fill() {
    if (eof_) return false;
    pos_ = 0;
    len_ = src_(buf_.get(), kBlock);
    if (len_ == 0) eof_ = true;
    return len_ > 0;
  }
  // The text ends (its end, or a byte 26): true when that ends a line.
  bool EndText() {
    ended_ = true;
    const bool line = midLine_;
    midLine_ = false;
    if (line) ++lines_;
    return line;
  }

  const ByteSource& src_;
  std::unique_ptr<char[]> buf_;
  std::size_t pos_ = 0, len_ = 0;
  bool eof_ = false;      // the source gave its last byte
  bool ended_ = false;    // the text has ended
  bool skipLf_ = false;   // the last line ended in CR: an LF next belongs to it
  bool midLine_ = false;  // bytes of a line not yet ended have been passed
  long long lines_ = 0;   // lines passed so far
};

#if defined(__x86_64__)
// The CRC by carry-less multiplication: the text as one polynomial, 16
// bytes a term, the first byte's top bit the highest power. Four sums of
// every fourth term are kept, each multiplied on by x^512 (mod the CRC's
// polynomial) for each step of 64 bytes, and then joined by x^128 a term;
// what is left, 16 bytes whose polynomial is the text's modulo the CRC's,
// has the text's CRC, which the byte table gives. The CRC carried in is
// added to the first two bytes, as a register starting from it would.
struct FoldConstants {
  std::uint64_t k128, k192, k512, k576;  // x^n mod the polynomial
  FoldConstants() {
    auto power = [](int n) {
      std::uint32_t r = 1;
      for (int i = 0; i < n; ++i) {
        r <<= 1;
        if (r & 0x10000) r ^= 0x11021;
      }
      return static_cast<std::uint64_t>(r);
    };
    k128 = power(128);
    k192 = power(192);
    k512 = power(512);
    k576 = power(576);
  }
};
const FoldConstants kFold;

bool CanFold() {
  static const bool can = __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("ssse3");
  return can && WideLoops();
}

__attribute__((target("pclmul,ssse3"))) inline __m128i Term(const unsigned char* p) {
  const __m128i reverse = _mm_setr_epi8(15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0);
  return _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), reverse);
}

// a times x^128 (k: x^128 and x^192 mod the polynomial, low and high).
__attribute__((target("pclmul,ssse3"))) inline __m128i Fold(__m128i a, __m128i k) {
  return _mm_xor_si128(_mm_clmulepi64_si128(a, k, 0x00), _mm_clmulepi64_si128(a, k, 0x11));
}

// The CRC of the first n bytes (n a multiple of 64, at least 64), carried on
// from crc.
__attribute__((target("pclmul,ssse3"))) std::uint16_t FoldedCrc(const unsigned char* p, std::size_t n,
                                                                  std::uint16_t crc) {
  const __m128i k4 = _mm_set_epi64x(static_cast<long long>(kFold.k576), static_cast<long long>(kFold.k512));
  const __m128i k1 = _mm_set_epi64x(static_cast<long long>(kFold.k192), static_cast<long long>(kFold.k128));
  __m128i a0 = _mm_xor_si128(Term(p), _mm_set_epi64x(static_cast<long long>(std::uint64_t{crc} << 48), 0));
  __m128i a1 = Term(p + 16), a2 = Term(p + 32), a3 = Term(p + 48);
  for (std::size_t i = 64; i < n; i += 64) {
    a0 = _mm_xor_si128(Fold(a0, k4), Term(p + i));
    a1 = _mm_xor_si128(Fold(a1, k4), Term(p + i + 16));
    a2 = _mm_xor_si128(Fold(a2, k4), Term(p + i + 32));
    a3 = _mm_xor_si128(Fold(a3, k4), Term(p + i + 48));
  }
  __m128i a = _mm_xor_si128(Fold(a0, k1), a1);
  a = _mm_xor_si128(Fold(a, k1), a2);
  a = _mm_xor_si128(Fold(a, k1), a3);
  unsigned char rest[16];
  _mm_storeu_si128(reinterpret_cast<__m128i*>(rest), a);
  std::uint16_t c = 0;
  for (int i = 15; i >= 0; --i) c = static_cast<std::uint16_t>((c << 8) ^ kCrc.t[0][((c >> 8) ^ rest[i]) & 0xff]);
  return c;
}
#endif

}  // namespace

std::uint16_t Crc16(const void* data, std::size_t n, std::uint16_t crc) {
  const unsigned char* p = static_cast<const unsigned char*>(data);
#if defined(__x86_64__)
  if (n >= 256 && CanFold()) {
    const std::size_t whole = n & ~static_cast<std::size_t>(63);
    crc = FoldedCrc(p, whole, crc);
    p += whole;
    n -= whole;
  }
#endif
  const auto& t = kCrc.t;
  while (n >= kSlices) {
    const unsigned char b0 = static_cast<unsigned char>(p[0] ^ (crc >> 8));
    const unsigned char b1 = static_cast<unsigned char>(p[1] ^ (crc & 0xff));
    crc = static_cast<std::uint16_t>(t[15][b0] ^ t[14][b1] ^ t[13][p[2]] ^ t[12][p[3]] ^ t[11][p[4]] ^
                                     t[10][p[5]] ^ t[9][p[6]] ^ t[8][p[7]] ^ t[7][p[8]] ^ t[6][p[9]] ^
                                     t[5][p[10]] ^ t[4][p[11]] ^ t[3][p[12]] ^ t[2][p[13]] ^ t[1][p[14]] ^
                                     t[0][p[15]]);
    p += kSlices;
    n -= kSlices;
  }
  for (std::size_t i = 0; i < n; ++i)
    crc = static_cast<std::uint16_t>((crc << 8) ^ t[0][((crc >> 8) ^ p[i]) & 0xff]);
  return crc;
}

bool ClaimedCrc(std::string_view line, std::uint16_t& crc) {
  std::size_t end = line.size();
  while (end > 0 && line[end - 1] == ' ') --end;
  std::size_t start = end;
  while (start > 0 && line[start - 1] >= '0' && line[start - 1] <= '9') --start;
  // Six digits are refused even with leading zeros; five keep v at 99999 or less, and the test
  // against 0xffff below refuses the rest. crc is left untouched on every false return.
  if (start == end || end - start > 5) return false;
  std::size_t colon = start;
  while (colon > 0 && line[colon - 1] == ' ') --colon;
  if (colon == 0 || line[colon - 1] != ':') return false;
  unsigned long v = 0;
  for (std::size_t i = start; i < end; ++i) v = v * 10 + static_cast<unsigned long>(line[i] - '0');
  if (v > 0xffff) return false;
  crc = static_cast<std::uint16_t>(v);
  return true;
}

ListCrc CheckListBytes(std::string_view bytes) {
  ListChecker c;
  c.Feed(bytes.data(), bytes.size());
  return c.Result();
}

ListCrc CheckListFile(const std::string& path) {
  TextReader in(path);
  ListChecker c;
  std::unique_ptr<char[]> buf(new char[kBlock]);
  for (;;) {
    const std::size_t n = in.ReadRaw(buf.get(), kBlock);
    if (n == 0 || !c.Feed(buf.get(), n)) break;
  }
  return c.Result();
}

bool ApplyNodeDiff(const ByteSource& oldList, const ByteSource& diff, const ByteSink& sink, DiffFault& fault,
                   DiffResult& result) {
  result = DiffResult{};
  LineStream d(diff), o(oldList);
  Output out(sink);
  std::string first, oldFirst, line;
  bool firstLonger = false, oldLonger = false, longer = false;
  long long at = 1;  // the diff's line being read
  auto fail = [&](std::string reason) {
    fault.line = at;
    fault.reason = std::move(reason);
    return false;
  };
  if (!d.ReadLine(first, kMaxFirstLine, firstLonger)) return fail("the diff is empty");
  if (!o.ReadLine(oldFirst, kMaxFirstLine, oldLonger)) return fail("the old list is empty");
  if (firstLonger || oldLonger)
    return fail("its first line or the old list's is longer than " + std::to_string(kMaxFirstLine) + " bytes");
  if (first != oldFirst) return fail("its first line is not the first line of the old list");
  // The old list's first line has been read: it is the next line to act on.
  bool pending = true;
  auto wrote = [&](long long from) {
    if (result.lines == 0) result.firstFrom = from;
  };
  for (;;) {
    if (!d.ReadLine(line, 40, longer)) break;
    ++at;
    char op;
    long long count;
    if (longer || !Command(line, op, count))
      return fail("\"" + line + "\" is no command (Annn, Cnnn or Dnnn)");
    if (count == 0) continue;
    const long long commandLine = at;
    if (op == 'A') {
      wrote(at + 1);
      const long long added = d.Copy(count, &out);
      result.lines += added;
      at += added;
      if (added < count) {
        at = commandLine;
        return fail("the diff ends before the last of the lines that A" + std::to_string(count) + " adds");
      }
      continue;
    }
    Output* to = op == 'C' ? &out : nullptr;
    long long done = 0;
    if (pending) {
      pending = false;
      if (to) {
        wrote(commandLine);
        out.Put(oldFirst.data(), oldFirst.size());
        out.Put("\r\n", 2);
        ++result.lines;
      }
      done = 1;
    }
    if (to) wrote(commandLine);
    const long long passed = done + o.Copy(count - done, to);
    if (to) result.lines += passed - done;
    if (passed < count) {
      at = commandLine;
      return fail(std::string(1, op) + std::to_string(count) + " runs past the end of the old list");
    }
  }
  if (pending || o.Copy(1, nullptr) == 1) {
    ++at;
    return fail("the diff ends before the end of the old list");
  }
  out.Flush();
  result.crc = out.Crc();
  return true;
}

}  // namespace twk
