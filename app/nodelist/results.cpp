// The search's result file: whole entries appended in large blocks.
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include "app/nodelist/nodelist.h"
#include "doorkit/textio.h"

namespace twk {

ResultAppender::ResultAppender(const std::string& path, std::size_t block) : path_(path), block_(block) {
  fd_ = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd_ < 0) throw FatalError("cannot open " + path + " for appending: " + std::strerror(errno));
}

ResultAppender::~ResultAppender() {
  try {
    Flush();
  } catch (const FatalError&) {
  }
  ::close(fd_);
}

void ResultAppender::Flush() {
  std::size_t done = 0;
  while (done < used_) {
    ssize_t n = ::write(fd_, buf_.get() + done, used_ - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      std::string why = n < 0 ? std::strerror(errno) : "nothing written";
      std::memmove(buf_.get(), buf_.get() + done, used_ - done);
      used_ -= done;
      throw FatalError("cannot write " + path_ + ": " + why);
    }
    done += static_cast<std::size_t>(n);
  }
  used_ = 0;
}

// Room for n more bytes: what is collected goes out first, and a block too
// small for one entry (a very long line) grows to hold it.
void ResultAppender::MakeRoom(std::size_t n) {
  if (used_ > 0) Flush();
  if (cap_ < n || cap_ < block_ + MaxEntrySize(0)) {
    cap_ = std::max(n, block_ + MaxEntrySize(0) + 4096);
    buf_.reset(new char[cap_]);
  }
}

}  // namespace twk
