// The search's progress bar arithmetic, shared by every kind of scan.
#pragma once

#include <functional>

namespace twk {

// The counter starts at 1 and is raised after every line; a cell fills when
// it equals the threshold, which starts at the step (total lines / 50) and
// grows by it, for at most 50 cells. Kept in 64 bits: a 16-bit step would
// overflow on lists of more than 1.6 million lines.
class ScanProgress {
 public:
  // linesBefore: lines of lists searched before this one in the same bar
  // (totalLines counts them too); the cells they filled are not filled again.
  ScanProgress(long long totalLines, const std::function<void(int, int)>& onCell, long long linesBefore = 0)
      : step_(totalLines / 50), onCell_(onCell) {
    // The counter after line k is k + 1, so the cell for threshold t fills
    // right after line t - 1. A threshold below 2 is never met.
    cellLine_ = step_ - 1;
    lines_ = linesBefore;
    while (cells_ < 50 && cellLine_ >= 1 && cellLine_ <= lines_) {
      ++cells_;
      cellLine_ += step_;
    }
  }

  // Lines counted so far (linesBefore included).
  long long lines() const { return lines_; }

  // k more lines have been read.
  void Lines(long long k) {
    lines_ += k;
    while (cells_ < 50 && cellLine_ >= 1 && cellLine_ <= lines_) {
      if (onCell_) onCell_(cells_, 2 * (cells_ + 1));
      ++cells_;
      cellLine_ += step_;
    }
  }

 private:
  long long step_;
  long long cellLine_;
  long long lines_ = 0;
  int cells_ = 0;
  const std::function<void(int, int)>& onCell_;
};

}  // namespace twk
