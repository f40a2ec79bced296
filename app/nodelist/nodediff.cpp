// The node list's CRC-16 and the application of node diffs.
#include "app/nodelist/nodediff.h"

#include <cstring>

#include "doorkit/textio.h"

namespace twk {

namespace {

// Entry i is what a zero register becomes after byte i is shifted through it bit by bit, so Crc16
// needs one lookup per byte. For i = 1, seven shifts take 0x0100 to 0x8000, and the eighth drops
// the top bit and leaves 0x1021.
struct CrcTable {
  std::uint16_t t[256];
  CrcTable() {
    for (int i = 0; i < 256; ++i) {
      std::uint16_t c = static_cast<std::uint16_t>(i << 8);
      for (int k = 0; k < 8; ++k) c = static_cast<std::uint16_t>(c & 0x8000 ? (c << 1) ^ 0x1021 : c << 1);
      t[i] = c;
    }
  }
};

// Feeds a list's bytes piece by piece: the first line is read for its
// claimed value, the bytes after its end go into the CRC until a byte 26.
class ListChecker {
 public:
  // False once a byte 26 has been met: nothing more counts.
  bool Feed(const char* p, std::size_t n) {
    std::size_t i = 0;
    while (state_ != kDone && i < n) {
      if (state_ == kFirst) {
        const char c = p[i];
        if (c == '\r' || c == '\n') {
          // A CR gets a state of its own because the LF that belongs to it may be the first byte
          // of the next piece.
          state_ = c == '\r' ? kAfterCr : kBody;
        } else if (c == 26) {
          // A byte 26 inside the first line leaves the CRC at 0, so only a claimed value of 0
          // matches then.
          state_ = kDone;
        } else {
          first_ += c;
        }
        ++i;
        continue;
      }
      if (state_ == kAfterCr) {
        state_ = kBody;
        // Only an LF is skipped; any other byte stays at i and is the first one the body branch
        // counts.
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
    if (!ClaimedCrc(first_, claimed)) return ListCrc::Absent;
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

}  // namespace

std::uint16_t Crc16(const void* data, std::size_t n, std::uint16_t crc) {
  static const CrcTable table;
  const unsigned char* p = static_cast<const unsigned char*>(data);
  for (std::size_t i = 0; i < n; ++i)
    crc = static_cast<std::uint16_t>((crc << 8) ^ table.t[((crc >> 8) ^ p[i]) & 0xff]);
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
  char buf[64 * 1024];
  for (;;) {
    const std::size_t n = in.ReadRaw(buf, sizeof buf);
    // Stops at the end of the file or at a byte 26, after which the remaining blocks need not be
    // read.
    if (n == 0 || !c.Feed(buf, n)) break;
  }
  return c.Result();
}

// With old lines X, b, c and the diff X, D1, A1, Y, C2, D1 drops X, A1 puts Y and C2 copies b and
// c; firstFrom becomes 4, the diff line holding Y.
bool ApplyNodeDiff(const LineSource& oldList, const LineSource& diff, const LineSink& out,
                   DiffFault& fault, long long* firstFrom) {
  std::string first, oldFirst, line;
  long long at = 1;  // the diff's line being read
  long long written = 0;
  if (firstFrom) *firstFrom = 0;
  auto put = [&](const std::string& l, long long from) {
    if (written++ == 0 && firstFrom) *firstFrom = from;
    out(l);
  };
  // Reports the value of at when it is called, so a caller that blames a command sets at back to
  // commandLine first.
  auto fail = [&](std::string reason) {
    fault.line = at;
    fault.reason = std::move(reason);
    return false;
  };
  if (!diff(first)) return fail("the diff is empty");
  if (!oldList(oldFirst)) return fail("the old list is empty");
  if (first != oldFirst) return fail("its first line is not the first line of the old list");
  // The old list's first line has been read: it is the next line to act on.
  bool pending = true;
  // Hands out the line already read for the comparison before reading on, so the commands' counts
  // include the old list's first line.
  auto nextOld = [&](std::string& l) {
    if (pending) {
      pending = false;
      l = oldFirst;
      return true;
    }
    return oldList(l);
  };
  while (diff(line)) {
    ++at;
    char op;
    long long count;
    if (!Command(line, op, count)) return fail("\"" + line.substr(0, 40) + "\" is no command (Annn, Cnnn or Dnnn)");
    const long long commandLine = at;
    for (long long k = 0; k < count; ++k) {
      if (op == 'A') {
        if (!diff(line)) {
          at = commandLine;
          return fail("the diff ends before the last of the lines that A" + std::to_string(count) + " adds");
        }
        ++at;
        put(line, at);
      } else {
        // Both C and D use up an old line. This overwrites the command's text in line, so the
        // message is rebuilt from op and count.
        if (!nextOld(line)) {
          at = commandLine;
          return fail(std::string(1, op) + std::to_string(count) + " runs past the end of the old list");
        }
        if (op == 'C') put(line, commandLine);
      }
    }
  }
  if (nextOld(line)) {
    ++at;
    return fail("the diff ends before the end of the old list");
  }
  return true;
}

}  // namespace twk
