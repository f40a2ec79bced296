// The search's result file: whole entries appended in large blocks.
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
  while (done < buf_.size()) {
    ssize_t n = ::write(fd_, buf_.data() + done, buf_.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      std::string why = n < 0 ? std::strerror(errno) : "nothing written";
      buf_.erase(0, done);
      throw FatalError("cannot write " + path_ + ": " + why);
    }
    done += static_cast<std::size_t>(n);
  }
  buf_.clear();
}

}  // namespace twk
