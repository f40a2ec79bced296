// The search's result file: whole entries appended in large blocks, by a
// second thread once the result is large.
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <system_error>
#include <thread>

#include "app/nodelist/nodelist.h"
#include "doorkit/textio.h"

namespace twk {

namespace {

constexpr std::size_t kHeader = 1 + sizeof(std::uint32_t);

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

// The second thread and the one batch handed to it.
struct ResultAppender::Writer {
  std::mutex m;
  std::condition_variable cv;
  Bytes pending;  // the batch handed over
  Bytes out;
  bool busy = false;
  bool stop = false;
  bool failed = false;
  std::string why;
  std::thread thread;
};

ResultAppender::ResultAppender(const std::string& path, std::size_t block)
    : path_(path), block_(block ? block : 1) {
  fd_ = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd_ < 0) throw FatalError("cannot open " + path + " for appending: " + std::strerror(errno));
}

ResultAppender::~ResultAppender() {
  try {
    Flush();
  } catch (const FatalError&) {
  }
  if (writer_) {
    {
      std::lock_guard<std::mutex> lock(writer_->m);
      writer_->stop = true;
    }
    writer_->cv.notify_all();
    writer_->thread.join();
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

void ResultAppender::Add(std::string_view line, char choice) {
  if (choice != '1' && choice != '2' && choice != '3') throw std::invalid_argument("unknown output choice");
  const std::uint32_t n = static_cast<std::uint32_t>(line.size());
  char* d = batch_.Room(kHeader + line.size());
  d[0] = choice;
  std::memcpy(d + 1, &n, sizeof n);
  std::memcpy(d + kHeader, line.data(), line.size());
  batch_.used += kHeader + line.size();
  // Lines go to the writer a block at a time: each hand-over may wait for
  // the writer and wake it, which costs as much as formatting some hundred
  // lines, so a quarter block at a time made the whole search a third
  // slower.
  if (batch_.used < block_) return;
  if (!writer_ && (noWriter_ || !StartWriter())) {
    noWriter_ = true;
    Flush();  // no second thread to be had: the block is written here
    return;
  }
  std::unique_lock<std::mutex> lock(writer_->m);
  writer_->cv.wait(lock, [this] { return !writer_->busy; });
  if (writer_->failed) throw FatalError("cannot write " + path_ + ": " + writer_->why);
  writer_->pending.swap(batch_);
  writer_->busy = true;
  lock.unlock();
  writer_->cv.notify_all();
  batch_.used = 0;
}

// The writer formats and writes every batch handed to it, until stopped.
void ResultAppender::WriterLoop(Writer* w) {
  std::unique_lock<std::mutex> lock(w->m);
  for (;;) {
    w->cv.wait(lock, [w] { return w->busy || w->stop; });
    if (!w->busy) return;
    lock.unlock();
    std::string why;
    bool ok = true;
    try {
      ok = w->failed || FormatBatch(w->pending, w->out, false, why);
    } catch (const std::exception& e) {  // no memory for the formatted block
      ok = false;
      why = e.what();
    }
    lock.lock();
    if (!ok && !w->failed) {
      w->failed = true;
      w->why = why;
    }
    w->pending.used = 0;
    w->busy = false;
    w->cv.notify_all();
  }
}

bool ResultAppender::StartWriter() {
  auto w = std::make_unique<Writer>();
  w->out.Room(block_ + MaxEntrySize(0));  // made here, not in the writer's own heap
  // The thread takes no signals: they stay with the door's own waits.
  sigset_t all, old;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &old);
  bool started = true;
  try {
    Writer* raw = w.get();
    w->thread = std::thread([this, raw] { WriterLoop(raw); });
  } catch (const std::system_error&) {
    started = false;  // no threads to be had (a process limit)
  }
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  if (started) writer_ = std::move(w);
  return started;
}

void ResultAppender::Flush() {
  Bytes* out = &out_;
  if (writer_) {
    std::unique_lock<std::mutex> lock(writer_->m);
    writer_->cv.wait(lock, [this] { return !writer_->busy; });
    if (writer_->failed) throw FatalError("cannot write " + path_ + ": " + writer_->why);
    // The writer is idle until it is handed more: what it formatted and has
    // not written yet goes out first, here, then the lines not handed over.
    out = &writer_->out;
  }
  std::string why;
  if (!FormatBatch(batch_, *out, true, why)) {
    batch_.used = 0;
    out->used = 0;
    if (writer_) {
      std::lock_guard<std::mutex> lock(writer_->m);
      writer_->failed = true;
      writer_->why = why;
    }
    throw FatalError("cannot write " + path_ + ": " + why);
  }
  batch_.used = 0;
}

bool ResultAppender::FormatBatch(const Bytes& batch, Bytes& out, bool writeAll, std::string& why) {
  std::size_t pos = 0;
  while (pos < batch.used) {
    const char* rec = batch.p.get() + pos;
    std::uint32_t n;
    std::memcpy(&n, rec + 1, sizeof n);
    pos += kHeader + n;
    if (out.used >= block_) {
      if (!WriteAll(fd_, out.p.get(), out.used, why)) return false;
      out.used = 0;
    }
    char* d = out.Room(MaxEntrySize(n));
    out.used = static_cast<std::size_t>(FormatEntryTo(d, std::string_view(rec + kHeader, n), rec[0]) - out.p.get());
  }
  if (out.used >= block_ || (writeAll && out.used > 0)) {
    if (!WriteAll(fd_, out.p.get(), out.used, why)) return false;
    out.used = 0;
  }
  return true;
}

}  // namespace twk
