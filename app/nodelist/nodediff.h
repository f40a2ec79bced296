// The check value of a node list and the weekly difference files
// (NODEDIFF.nnn) that turn last week's list into this week's.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace twk {

// CRC-16 with the polynomial 0x1021, most significant bit first, as the
// X-modem CRC: starting from 0, "123456789" gives 0x31C3. crc carries on a
// value over several pieces.
std::uint16_t Crc16(const void* data, std::size_t n, std::uint16_t crc = 0);

// The check value a list's first line claims: the decimal number after its
// last ':' (blanks around it allowed). False when the line ends in no such
// number or it is above 65535.
bool ClaimedCrc(std::string_view firstLine, std::uint16_t& crc);

// Whether a list's bytes agree with its first line: the CRC-16 of every
// byte after the first line's end (CR LF, CR or LF) up to, not including,
// the first byte 26 or the end of the file. A first line longer than
// kMaxFirstLine claims nothing that is read (Absent).
enum class ListCrc { Matches, Differs, Absent };
ListCrc CheckListBytes(std::string_view bytes);
// The same for a file, read in blocks. Throws FatalError naming the file
// when it cannot be read.
ListCrc CheckListFile(const std::string& path);

// Bytes read on demand: up to n bytes into buf, 0 at the end. A source may
// throw (FatalError for a file that cannot be read) to stop the applier.
using ByteSource = std::function<std::size_t(char* buf, std::size_t n)>;
// Bytes written on demand, in large blocks; it may throw to stop the applier.
using ByteSink = std::function<void(const char* p, std::size_t n)>;

// The longest first line kept for its CRC claim and for the comparison of
// the diff's first line with the old list's: a longer one has no claim that
// can be read (ListCrc::Absent), and a diff or old list that starts with one
// is refused. Real first lines hold about 80 bytes.
constexpr std::size_t kMaxFirstLine = 64 * 1024;

struct DiffFault {
  long long line = 0;
  std::string reason;
};

// What the applier knows of the list it wrote.
struct DiffResult {
  // The diff's line that gave the new list its first line (the line an A
  // command added, or the C command that copied it), 0 while the new list
  // has none: the line to name when the list's claimed CRC fails.
  long long firstFrom = 0;
  // The new list's CRC against the claim of its first line, computed on the
  // bytes as they were written.
  ListCrc crc = ListCrc::Absent;
  long long lines = 0;  // lines of the new list
};

// Applies a node diff to the old list as a stream, in bounded memory (a
// block of each source, a block of output and the two first lines): the
// diff's first line must be the old list's first line; then every line is
// a command: Annn adds the next nnn lines of the diff, Cnnn copies the next
// nnn lines of the old list, Dnnn skips them. The commands must use up the
// old list exactly. Both sources are read as TextReader reads a file (a
// line ends at CR, CR LF or LF, byte 26 ends the text, a last line counts
// without a line end); every line of the new list goes to `out` with CR LF,
// in blocks. On a fault it returns false with the diff's line number (1 for
// the first line) and the reason; what was given to `out` then is no list,
// and the caller throws it away.
bool ApplyNodeDiff(const ByteSource& oldList, const ByteSource& diff, const ByteSink& out, DiffFault& fault,
                   DiffResult& result);

}  // namespace twk
