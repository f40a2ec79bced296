// The node list in runs of whole lines: the reader of the text search and
// of the search by address (one reader, and its system calls in one place).
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>

namespace twk {

// Each run p[0..n), n > 0, starts at a line start and ends after a line end,
// except that the list's last run may end in a line without one. A line
// longer than kLineBound comes cut to the bound, its line end after it
// (onCut, when set, is called when a line is cut while carried from one
// block to the next). Byte 26 ends the list, but a run may hold one: the
// reader of the runs looks for it. A block that is a whole number of pages
// is a window of the mapped list (when the list maps); any other size is
// read. Memory: one block (or window) and the bound.
class ListRuns {
 public:
  ListRuns(const std::string& path, std::size_t block, std::function<void()> onCut);
  ~ListRuns();
  ListRuns(const ListRuns&) = delete;
  ListRuns& operator=(const ListRuns&) = delete;

  // The next run; false at the end of the list. afterBlock, when set, is
  // called after every block read. A run stays valid until the next call.
  bool Next(const unsigned char*& p, std::size_t& n, const std::function<void()>& afterBlock);

 private:
  struct Blocks;
  std::unique_ptr<Blocks> blocks_;
};

}  // namespace twk
