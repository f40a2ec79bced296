// The search's result file: whole entries appended in large blocks.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "app/nodelist/nodelist.h"
#include "doorkit/textio.h"

namespace twk {

namespace {

// Writes all of bytes; false with why set when the file takes no more.
bool WriteAll(int fd, const char* p, std::size_t n, std::string& why) {
  std::size_t done = 0;
  while (done < n) {
    ssize_t w = ::write(fd, p + done, n - done);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) {
      why = w < 0 ? std::strerror(errno) : "nothing written";
      return false;
    }
    done += static_cast<std::size_t>(w);
  }
  return true;
}

}  // namespace

ResultAppender::ResultAppender(const std::string& path, std::size_t block)
    : path_(path), block_(block ? block : 1) {
  fd_ = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd_ < 0) throw FatalError("cannot open " + FullPath(path) + " for appending: " + std::strerror(errno));
}

ResultAppender::~ResultAppender() {
  try {
    Flush();
  } catch (const FatalError&) {
  }
  ::close(fd_);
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

void ResultAppender::Add(std::string_view line, char choice, const NodeAddress* address) {
  if (choice < '1' || choice > '4') throw std::invalid_argument("unknown output choice");
  char* d = out_.Room(MaxEntrySize(line.size() + kMaxAddressText));
  d = choice == '4' ? FormatAddressEntryTo(d, address, line) : FormatEntryTo(d, line, choice);
  out_.used = static_cast<std::size_t>(d - out_.p.get());
  if (out_.used >= block_) Flush();
}

void ResultAppender::Flush() {
  if (out_.used == 0) return;
  std::string why;
  const bool ok = WriteAll(fd_, out_.p.get(), out_.used, why);
  out_.used = 0;
  if (!ok) throw FatalError("cannot write " + path_ + ": " + why);
}

}  // namespace twk
