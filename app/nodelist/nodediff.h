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
// the first byte 26 or the end of the file.
enum class ListCrc { Matches, Differs, Absent };
ListCrc CheckListBytes(std::string_view bytes);
// The same for a file, read in blocks. Throws FatalError naming the file
// when it cannot be read.
ListCrc CheckListFile(const std::string& path);

// Applies a node diff to the old list. The diff's first line must be the
// old list's first line; then every line is a command: Annn adds the next
// nnn lines of the diff, Cnnn copies the next nnn lines of the old list,
// Dnnn skips them. The commands must use up the old list exactly. Lines
// come from the sources without their line ends (false at the end); each
// line of the new list goes to `out` in order. On a fault it returns false
// with the diff's line number (1 for the first line) and the reason; what
// was given to `out` then is no list, and the caller throws it away.
// With `firstFrom`, it is set to the diff's line that gave the new list its
// first line (the line an A command added, or the C command that copied
// it), 0 while the new list has none: the line to name when the list's
// claimed CRC fails.
using LineSource = std::function<bool(std::string& line)>;
using LineSink = std::function<void(const std::string& line)>;
struct DiffFault {
  long long line = 0;
  std::string reason;
};
bool ApplyNodeDiff(const LineSource& oldList, const LineSource& diff, const LineSink& out,
                   DiffFault& fault, long long* firstFrom = nullptr);

}  // namespace twk
