// The door's text-file line rules written the plain way, one byte at a
// time, for tests and fuzz targets to check the fast readers against.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace twk::testing {

// The lines of a text file as the door reads them: a line ends at CR (an LF
// right after it belongs to that end) or at a lone LF; byte 26 ends the
// file; a last line without an end still counts.
inline std::vector<std::string> ReferenceLines(std::string_view bytes) {
  std::vector<std::string> lines;
  std::string cur;
  bool pending = false;  // cur holds a line that has not ended yet
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    char c = bytes[i];
    if (c == 26) break;
    if (c == '\r' || c == '\n') {
      lines.push_back(cur);
      cur.clear();
      pending = false;
      if (c == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n') ++i;
      continue;
    }
    cur.push_back(c);
    pending = true;
  }
  if (pending) lines.push_back(cur);
  return lines;
}

}  // namespace twk::testing
