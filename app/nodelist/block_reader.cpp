// The reader of the runs of whole lines behind ListRuns (line_runs.h), the
// search by address's way to the list's bytes.
#include <functional>
#include <string>
#include <utility>

#include "app/nodelist/block_reader.h"
#include "app/nodelist/line_runs.h"

namespace twk {

struct ListRuns::Blocks : scan::LineBlocks {
  using scan::LineBlocks::LineBlocks;
};

ListRuns::ListRuns(const std::string& path, std::size_t block, std::function<void()> onCut)
    : blocks_(new Blocks(path, block, std::move(onCut))) {}
ListRuns::~ListRuns() = default;

bool ListRuns::Next(const unsigned char*& p, std::size_t& n, const std::function<void()>& afterBlock) {
  return blocks_->Next(p, n, afterBlock);
}

}  // namespace twk
