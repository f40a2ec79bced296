// The search scan written the plain way, one line at a time, for the unit
// tests and the fuzz target to check the block scanner against: the line
// counter and the threshold of the progress bar, and a folded substring
// test on each line that is no comment.
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "app/nodelist/nodelist.h"

namespace twk::testing {

// What the scan reports, in order: a progress cell filled, or a match.
struct ScanEvent {
  bool cell;
  int index, percent;
  std::string line;
  bool operator==(const ScanEvent& o) const {
    return cell == o.cell && index == o.index && percent == o.percent && line == o.line;
  }
};

inline std::string Describe(const ScanEvent& e) {
  if (e.cell) return "cell " + std::to_string(e.index) + " at " + std::to_string(e.percent) + "%";
  return "match [" + e.line + "]";
}

inline std::ostream& operator<<(std::ostream& os, const ScanEvent& e) { return os << Describe(e); }

// The lines of the list (as ReferenceLines gives them), the search text
// and the line count of TWK.DAT. The line counter starts at 1 and is raised
// after every line read; a cell fills when it equals the threshold (which
// starts at the step, total / 50, and grows by it) while fewer than 50 are
// filled; then the line is tested, up to its first kLineBound bytes.
// longLine, when given, gets the number (from 1) of the first line longer
// than the bound, 0 when there is none.
inline std::vector<ScanEvent> ReferenceScan(const std::vector<std::string>& lines, const std::string& needle,
                                            long long total, long long* longLine = nullptr) {
  auto upper = [](std::string s) {
    for (char& c : s)
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
    return s;
  };
  const std::string want = upper(needle);
  std::vector<ScanEvent> events;
  const long long step = total / 50;
  long long counter = 1, threshold = step;
  int cells = 0;
  if (longLine) *longLine = 0;
  for (const std::string& whole : lines) {
    ++counter;
    if (whole.size() > kLineBound && longLine && *longLine == 0) *longLine = counter - 1;
    const std::string line = whole.substr(0, kLineBound);
    if (counter == threshold && cells < 50) {
      events.push_back({true, cells, 2 * (cells + 1), {}});
      ++cells;
      threshold += step;
    }
    if (!line.empty() && line[0] == ';') continue;
    if (upper(line).find(want) != std::string::npos) events.push_back({false, 0, 0, line});
  }
  return events;
}

}  // namespace twk::testing
