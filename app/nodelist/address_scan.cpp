// The search by address and the structure lines under the text search.
//
// Both look at a list sixteen bytes at a time: a bit mask of the line ends
// (CR and LF) gives the line starts, and of those only the ones whose first
// byte can begin Zone, Region or Host need a look. Inside a net or zone that
// the query asks for, every line is taken in turn.
#include "app/nodelist/address_scan.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>

#include "app/nodelist/progress.h"
#include "doorkit/bytemask.h"
#include "doorkit/textio.h"

namespace twk {

namespace {

inline bool IsEnd(unsigned char c) { return c == '\r' || c == '\n'; }
inline bool MayBeStructure(unsigned char c) {
  c = static_cast<unsigned char>(c & ~0x20);
  return c == 'Z' || c == 'R' || c == 'H';
}

// The next line start at or after pos in p[0..n) whose first byte may begin
// a structure line (pos itself is a line start), or n. ends counts the line
// ends passed on the way: the lines wholly before the start found.
std::size_t NextStructure(const unsigned char* p, std::size_t pos, std::size_t n, long long& ends) {
  std::uint32_t startCarry = 1;  // pos is a line start
  std::uint32_t crCarry = 0;     // an LF first in the chunk follows a CR
  std::size_t i = pos;
  for (; i + 16 <= n; i += 16) {
    const ByteChunk c(p + i);
    const std::uint32_t cr = c.Is('\r'), lf = c.Is('\n');
    const std::uint32_t letters = c.IsAnyOf('Z', 'R', 'H') | c.IsAnyOf('z', 'r', 'h');
    const std::uint32_t starts = (((cr | lf) << 1) | startCarry) & letters & 0xffffu;
    if (starts) {
      const std::size_t k = LowestBit(starts);
      const std::uint32_t before = (1u << k) - 1;
      ends += __builtin_popcount(cr & before) + __builtin_popcount(lf & ~((cr << 1) | crCarry) & before);
      return i + k;
    }
    ends += __builtin_popcount(cr) + __builtin_popcount(lf & ~((cr << 1) | crCarry) & 0xffffu);
    startCarry = (cr | lf) >> 15;
    crCarry = cr >> 15;
  }
  for (; i < n; ++i) {
    const bool atStart = i == pos ? true : IsEnd(p[i - 1]);
    if (atStart && MayBeStructure(p[i])) return i;
    if (p[i] == '\r' || (p[i] == '\n' && !(i > pos && p[i - 1] == '\r') && !(i == pos && crCarry)))
      ++ends;
  }
  return n;
}

// The line at pos: its end (a CR, an LF or n) and where the next one starts.
std::size_t LineEnd(const unsigned char* p, std::size_t pos, std::size_t n, std::size_t& next) {
  std::size_t e = pos;
  for (; e + 16 <= n; e += 16) {
    const std::uint32_t m = ByteChunk(p + e).IsEither('\r', '\n');
    if (m) {
      e += LowestBit(m);
      goto found;
    }
  }
  while (e < n && !IsEnd(p[e])) ++e;
found:
  next = e < n ? e + 1 : n;
  if (e < n && p[e] == '\r' && next < n && p[next] == '\n') ++next;
  return e;
}

std::string_view View(const unsigned char* p, std::size_t from, std::size_t to) {
  if (to - from > kLineBound) to = from + kLineBound;
  return std::string_view(reinterpret_cast<const char*>(p + from), to - from);
}

// The list in blocks, every block cut after its last line end; the start of
// an unfinished line waits before the next block, at most kLineBound
// bytes of it (the rest of a longer line is dropped up to its end).
class BlockReader {
 public:
  // onCut is called whenever a line is cut at the bound while carried.
  BlockReader(const std::string& path, std::size_t block, std::function<void()> onCut)
      : path_(path), block_(block ? block : kScanBlockSize), onCut_(std::move(onCut)),
        fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {
    if (fd_ < 0) throw FatalError("cannot open " + path + ": " + std::strerror(errno));
    void* m = nullptr;
    if (posix_memalign(&m, 4096, kHead + block_) != 0) {  // reads land on a page
      ::close(fd_);
      throw std::bad_alloc();
    }
    buf_ = static_cast<unsigned char*>(m);
  }
  ~BlockReader() {
    std::free(buf_);
    ::close(fd_);
  }
  BlockReader(const BlockReader&) = delete;
  BlockReader& operator=(const BlockReader&) = delete;

  // The next run of whole lines (the last run may end in a line without a
  // line end); false at the end of the list.
  // afterBlock, when set, is called after every block read.
  bool Next(const unsigned char*& p, std::size_t& n, const std::function<void()>& afterBlock) {
    for (;;) {
      if (eof_) return false;
      unsigned char* const at = buf_ + kHead;
      std::size_t got = Read(at);
      if (afterBlock) afterBlock();
      if (got == 0) eof_ = true;
      if (const void* z = std::memchr(at, 26, got)) {
        got = static_cast<std::size_t>(static_cast<const unsigned char*>(z) - at);
        eof_ = true;
      }
      std::size_t begin = 0;
      if (pendingCr_ && got > 0) {
        pendingCr_ = false;
        if (at[0] == '\n') begin = 1;  // the rest of a CR LF
      }
      if (dropping_) {
        // The rest of a long line up to its end is dropped.
        std::size_t e = begin;
        while (e < got && !IsEnd(at[e])) ++e;
        if (e == got && !eof_) continue;
        std::memmove(at + e - carry_, buf_ + kHead - carry_, carry_);
        dropping_ = false;
        begin = e;
      }
      unsigned char* const start = at + begin - carry_;
      const std::size_t end = carry_ + (got - begin);
      std::size_t cut = end;
      if (!eof_) {
        cut = end;
        while (cut > 0 && !IsEnd(start[cut - 1])) --cut;
        if (cut == 0) {  // no line end yet
          Keep(start, end);
          continue;
        }
        pendingCr_ = start[cut - 1] == '\r' && cut == end;
      }
      keepFrom_ = start + cut;
      keepLen_ = end - cut;
      p = start;
      n = cut;
      if (n == 0 && eof_) return false;
      return true;
    }
  }
  // Called after each run: the unfinished line moves before the next block.
  void Done() { Keep(keepFrom_, keepLen_); }

 private:
  static constexpr std::size_t kHead = 3 * 4096;  // room for kLineBound bytes before a block

  std::size_t Read(unsigned char* at) {
    for (;;) {
      const ssize_t got = ::read(fd_, at, block_);
      if (got >= 0) return static_cast<std::size_t>(got);
      if (errno != EINTR) throw FatalError("cannot read " + path_ + ": " + std::strerror(errno));
    }
  }
  void Keep(const unsigned char* from, std::size_t n) {
    if (n > kLineBound) {
      if (!dropping_ && onCut_) onCut_();
      n = kLineBound;
      dropping_ = true;
    }
    std::memmove(buf_ + kHead - n, from, n);
    carry_ = n;
  }

  std::string path_;
  std::size_t block_;
  std::function<void()> onCut_;
  int fd_;
  unsigned char* buf_ = nullptr;
  std::size_t carry_ = 0;
  const unsigned char* keepFrom_ = nullptr;
  std::size_t keepLen_ = 0;
  bool eof_ = false, pendingCr_ = false, dropping_ = false;
};

}  // namespace

void PassLines(AddressTracker& t, std::string_view lines) {
  const unsigned char* p = reinterpret_cast<const unsigned char*>(lines.data());
  const std::size_t n = lines.size();
  std::size_t pos = 0;
  while (pos < n) {
    long long ends = 0;
    pos = NextStructure(p, pos, n, ends);
    if (pos >= n) return;
    std::size_t next;
    const std::size_t e = LineEnd(p, pos, n, next);
    t.Skip(View(p, pos, e));
    pos = next;
  }
}

long long AddressScan(const std::string& path, const AddressQuery& query, long defaultZone, long long totalLines,
                      const ScanCallbacks& callbacks, std::size_t blockSize) {
  ScanProgress progress(totalLines, callbacks.onCell);
  bool toldLong = false;
  auto longLine = [&](long long number) {
    if (toldLong) return;
    toldLong = true;
    if (callbacks.onLongLine) callbacks.onLongLine(number);
  };
  BlockReader in(path, blockSize, [&] { longLine(progress.lines() + 1); });
  AddressTracker tracker(defaultZone);
  long long matches = 0;
  // Whether an entry of the current net can match: then every line is taken.
  auto inside = [&] {
    const NodeAddress& a = tracker.current();
    return (query.zone < 0 || a.zone == query.zone) && (query.net < 0 || a.net == query.net);
  };
  const unsigned char* p;
  std::size_t n;
  while (in.Next(p, n, callbacks.afterBlock)) {
    std::size_t pos = 0;
    while (pos < n) {
      if (!inside()) {
        long long ends = 0;
        pos = NextStructure(p, pos, n, ends);
        if (pos >= n && !IsEnd(p[n - 1])) ++ends;  // the list's last line, without a line end
        progress.Lines(ends);
        if (pos >= n) break;
      }
      std::size_t next;
      const std::size_t e = LineEnd(p, pos, n, next);
      progress.Lines(1);
      NodeAddress at;
      const std::string_view line = View(p, pos, e);
      if (e - pos > kLineBound) longLine(progress.lines());
      if (tracker.Line(line, at) && query.Matches(at)) {
        ++matches;
        if (callbacks.onAddressMatch) callbacks.onAddressMatch(line, at);
      }
      pos = next;
    }
    in.Done();
  }
  return matches;
}

}  // namespace twk
