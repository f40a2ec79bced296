// The search's result file: whole entries appended in large blocks.
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "app/nodelist/address_scan.h"
#include "app/nodelist/nodelist.h"
#include "doorkit/fileio.h"
#include "doorkit/textio.h"

namespace twk {

ResultAppender::ResultAppender(const std::string& path, std::size_t block)
    : path_(path), block_(block ? block : 1) {
  fd_ = file::OpenAppend(path, false, true);
  if (fd_ < 0) throw FatalError("cannot open " + FullPath(path) + " for appending: " + ErrnoText());
  const long long size = file::Size(fd_);
  if (size >= 0) length_ = size;
}

ResultAppender::~ResultAppender() {
  try {
    Flush();
  } catch (const FatalError&) {
  }
  file::Close(fd_);
}

char* ResultAppender::Bytes::Room(std::size_t n) {
  if (cap - used < n) {
    const std::size_t ncap = std::max(used + n, 2 * cap);
    std::unique_ptr<char[]> np(new char[ncap]);
    if (used) std::memcpy(np.get(), p.get(), used);
    p.swap(np);
    cap = ncap;
  }
  return p.get() + used;
}

void ResultAppender::PutHeading() {
  std::memcpy(out_.Room(heading_.size()), heading_.data(), heading_.size());
  out_.used += heading_.size();
  heading_.clear();
}

void ResultAppender::Add(std::string_view line, char choice, const NodeAddress* address) {
  if (choice < '1' || choice > '4') throw std::invalid_argument("unknown output choice");
  if (!heading_.empty()) PutHeading();
  char* d = out_.Room(std::max(MaxEntrySize(line.size()), MaxAddressEntrySize(line.size())) + kAddressEntryScratch);
  d = choice == '4' ? FormatAddressEntryTo(d, address, line) : FormatEntryTo(d, line, choice);
  out_.used = static_cast<std::size_t>(d - out_.p.get());
  if (out_.used >= block_) Flush();
}

void ResultAppender::Add(std::string_view line, RunAddresses& addresses) {
  if (!heading_.empty()) PutHeading();
  char* d = out_.Room(MaxAddressEntrySize(line.size()) + kAddressEntryScratch);
  out_.used = static_cast<std::size_t>(addresses.Entry(d, line) - out_.p.get());
  if (out_.used >= block_) Flush();
}

void ResultAppender::Flush() {
  if (out_.used == 0 || failed_) {
    out_.used = 0;
    return;
  }
  std::string why;
  const bool ok = WriteWhole(fd_, out_.p.get(), out_.used, why);
  if (ok) length_ += static_cast<long long>(out_.used);
  out_.used = 0;
  if (!ok) {
    // Whatever part of the block went out is cut off again: the file ends
    // with the last entry written whole before it.
    failed_ = true;
    if (!file::Truncate(fd_, length_)) why += "; and it cannot be cut back: " + ErrnoText();
    throw ResultWriteError("cannot write " + path_ + ": " + why);
  }
}

}  // namespace twk
