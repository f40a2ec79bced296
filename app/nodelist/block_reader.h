// The block reader: the node list opened, read in page-aligned blocks or
// mapped a window at a time, and handed out as runs of whole lines
// (LineBlocks), for the text search and, through ListRuns, the search by
// address; Fd and PageBuffer serve the line counter too.
#pragma once

#include <cstddef>
#include <functional>
#include <new>
#include <string>
#include <utility>

#include "app/nodelist/line_ends.h"
#include "app/nodelist/nodelist.h"
#include "doorkit/fileio.h"
#include "doorkit/textio.h"

namespace twk::scan {

struct Fd {
  int fd;
  explicit Fd(const std::string& path) : fd(file::OpenRead(path)) {
    // No POSIX_FADV_SEQUENTIAL: the list is usually in the page cache, where
    // the larger read-ahead it asks for only costs time (a count of a cached
    // list took 8 % longer with it); the default read-ahead serves a list
    // read from disk.
    if (fd < 0) throw FatalError("cannot open " + FullPath(path) + ": " + ErrnoText());
  }
  ~Fd() { file::Close(fd); }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;

  std::size_t Read(unsigned char* buf, std::size_t n, const std::string& path) {
    const long long got = file::Read(fd, reinterpret_cast<char*>(buf), n);
    if (got < 0) throw FatalError("cannot read " + FullPath(path) + ": " + ErrnoText());
    return static_cast<std::size_t>(got);
  }
};

// A buffer that starts on a page. The kernel copies from the page cache into
// a read buffer up to three times faster when the buffer starts on a page
// boundary (the fast string copy slows down badly for a misaligned
// destination), so every read lands on one.
constexpr std::size_t kPage = 4096;

class PageBuffer {
 public:
  explicit PageBuffer(std::size_t size) {
    p_ = static_cast<unsigned char*>(::operator new(size ? size : 1, std::align_val_t{kPage}));
  }
  ~PageBuffer() { ::operator delete(p_, std::align_val_t{kPage}); }
  PageBuffer(const PageBuffer&) = delete;
  PageBuffer& operator=(const PageBuffer&) = delete;
  void swap(PageBuffer& o) { std::swap(p_, o.p_); }
  unsigned char* get() const { return p_; }

 private:
  unsigned char* p_;
};

// The list mapped one window at a time: no copy into a read buffer, the
// scan reads the page cache itself (a rare-text search of a cached list of
// 863 MB took about a sixth less time than with reads). A list cut short
// meanwhile reads as ending in byte 26 where it ends, as a read would find it.
class ListWindows {
 public:
  // False when fd is no regular file (it is then read instead).
  bool Open(int fd) { return windows_.Open(fd, 26); }

  // The next window of at most `window` bytes (a multiple of the page);
  // len 0 at the end of the list (its size when it was opened).
  const unsigned char* Next(std::size_t window, std::size_t& len, const std::string& path) {
    if (!windows_.Next(window, current_, len)) throw FatalError("cannot read " + FullPath(path) + ": " + ErrnoText());
    return current_;
  }

 private:
  file::MappedWindows windows_;
  // The window last handed out (a member, not a local whose address the
  // mapping call fills in, which the compiler took for a dangling pointer).
  const unsigned char* current_ = nullptr;
};

// The list in runs of whole lines. Each block is read to a page right after
// room for kLineBound bytes and cut after its last line end; the start of an
// unfinished line waits in that room, right before the next block, so that
// the next run goes on from it into the new bytes. Of a line longer than the
// bound only the bound's worth waits, and the rest of it is dropped up to
// its line end. Memory: one block and one bound. Byte 26 ends the list: the
// reader looks for it only in the bytes it keeps back or drops, and the
// runs it hands out may hold one, which their reader must look for (the
// search does so in the same pass as the needle and the line ends).
class LineBlocks {
 public:
  // onCut is called whenever a carried line is cut at the bound.
  // A block that is a whole number of pages is a window of the mapped list
  // (when the list maps); any other size is read.
  LineBlocks(const std::string& path, std::size_t block, std::function<void()> onCut)
      : path_(path), block_(block ? block : kSearchBlockSize), onCut_(std::move(onCut)), in_(path),
        mapped_(block_ % kPage == 0 && windows_.Open(in_.fd)), buf_(kHead + (mapped_ ? 2 : block_)) {}

  // The next run p[0..n) of whole lines, n > 0 (the list's last line may
  // have no line end); false at the end of the list. afterBlock, when set,
  // is called after every block read.
  bool Next(const unsigned char*& p, std::size_t& n, const std::function<void()>& afterBlock) {
    return mapped_ ? NextMapped(p, n, afterBlock) : NextRead(p, n, afterBlock);
  }

 private:
  static constexpr std::size_t kHead = (kLineBound + kPage - 1) / kPage * kPage;

  // Next from blocks read into the buffer right after the carried bytes.
  bool NextRead(const unsigned char*& p, std::size_t& n, const std::function<void()>& afterBlock) {
    Hold(keep_, keepLen_);
    keepLen_ = 0;
    while (!eof_) {
      unsigned char* const at = buf_.get() + kHead;
      std::size_t got = in_.Read(at, block_, path_);
      if (got == 0) eof_ = true;
      if (afterBlock) afterBlock();
      unsigned char* run = at - carry_;  // the carried bytes, then the fresh ones
      const unsigned char* fresh = at;
      std::size_t begin = 0;
      if (pendingCR_ && got > 0) {
        pendingCR_ = false;
        if (at[0] == '\n') begin = 1;  // the rest of a CR LF; nothing is carried after a CR
      }
      if (dropping_) {
        // The cut line ends at the first line end: its kept start moves to
        // just before that end.
        const std::size_t e = FindEndOrCtrlZ(at, got);
        if (e < got && at[e] == 26) {
          got = e;
          eof_ = true;
        }
        if (e == got && !eof_) continue;
        dropping_ = false;
        if (e < got) {
          std::memmove(at + e - carry_, run, carry_);
          run = at + e - carry_;
        }
        fresh = at + e;
        got -= e;
      }
      std::size_t end = carry_ + got;
      std::size_t cut = end;  // where the whole lines stop
      if (!eof_) {
        cut = carry_ + AfterLastEnd(fresh, got);
        // The bytes kept back (all the new ones when they hold no line end).
        std::size_t kept = end - cut;
        if (CutAtCtrlZ(run + cut, kept)) {
          cut = end = cut + kept;
          eof_ = true;
        } else if (cut == carry_) {
          Hold(run, end);  // no line end in the new bytes: all of it waits for the rest of its line
          continue;
        } else {
          pendingCR_ = run[cut - 1] == '\r' && cut == end;
        }
      }
      keep_ = run + cut;
      keepLen_ = end - cut;
      if (cut > begin) {
        p = run + begin;
        n = cut - begin;
        return true;
      }
      Hold(keep_, keepLen_);
      keepLen_ = 0;
    }
    return false;
  }

  // Next from mapped windows. The line that straddles two windows is put
  // together in the buffer (its carried start, then the rest of it up to
  // the bound, then its line end) and handed out as a run of its own; the
  // whole lines after it come straight from the window.
  bool NextMapped(const unsigned char*& p, std::size_t& n, const std::function<void()>& afterBlock) {
    if (pendingLen_) {
      p = pending_;
      n = pendingLen_;
      pendingLen_ = 0;
      return true;
    }
    for (;;) {
      if (keepLen_) Append(keep_, keepLen_);  // before its window goes
      keepLen_ = 0;
      if (eof_) return false;
      std::size_t got;
      const unsigned char* const w = windows_.Next(block_, got, path_);
      if (got == 0) eof_ = true;
      if (afterBlock) afterBlock();
      if (eof_) return Carried(p, n, 0);
      std::size_t begin = 0;
      if (pendingCR_) {
        pendingCR_ = false;
        if (w[0] == '\n') begin = 1;  // the rest of a CR LF; nothing is carried after a CR
      }
      bool joined = false;
      if (carry_ || dropping_) {
        const std::size_t e = begin + FindEndOrCtrlZ(w + begin, got - begin);
        if (!dropping_) Append(w + begin, e - begin);
        if (e == got) continue;  // the line goes on in the next window
        dropping_ = false;
        if (w[e] == 26) {
          eof_ = true;
          return Carried(p, n, 0);
        }
        const std::size_t endLen = w[e] == '\r' && e + 1 < got && w[e + 1] == '\n' ? 2 : 1;
        std::memcpy(buf_.get() + kHead, w + e, endLen);
        joined = Carried(p, n, endLen);
        begin = e + endLen;
      }
      std::size_t cut = begin + AfterLastEnd(w + begin, got - begin);  // where the whole lines stop
      std::size_t kept = got - cut;
      if (CutAtCtrlZ(w + cut, kept)) {
        cut += kept;  // the list ends in this window, the line before the byte 26 last
        eof_ = true;
      } else {
        keep_ = w + cut;
        keepLen_ = kept;
        pendingCR_ = cut == got && w[got - 1] == '\r';
      }
      if (joined) {
        pending_ = w + begin;
        pendingLen_ = cut - begin;
        return true;
      }
      if (cut > begin) {
        p = w + begin;
        n = cut - begin;
        return true;
      }
    }
  }

  // The carried line with endLen bytes of line end after it, as a run;
  // false when nothing is carried.
  bool Carried(const unsigned char*& p, std::size_t& n, std::size_t endLen) {
    if (carry_ == 0) return false;
    p = buf_.get() + kHead - carry_;
    n = carry_ + endLen;
    carry_ = 0;
    return true;
  }

  // n more bytes of the carried line; of a line longer than the bound only
  // the bound's worth, and the rest of it is dropped.
  void Append(const unsigned char* from, std::size_t n) {
    if (carry_ + n > kLineBound) {
      if (!dropping_ && onCut_) onCut_();
      n = kLineBound - carry_;
      dropping_ = true;
    }
    unsigned char* const head = buf_.get() + kHead;
    std::memmove(head - carry_ - n, head - carry_, carry_);
    std::memcpy(head - n, from, n);
    carry_ += n;
  }

  // Carries the unfinished line's n bytes at from to just before the read
  // position; of a line longer than the bound only the bound's worth.
  void Hold(const unsigned char* from, std::size_t n) {
    if (n > kLineBound) {
      if (onCut_) onCut_();
      n = kLineBound;
      dropping_ = true;
    }
    if (n) std::memmove(buf_.get() + kHead - n, from, n);
    carry_ = n;
  }

  std::string path_;
  std::size_t block_;
  std::function<void()> onCut_;
  Fd in_;
  ListWindows windows_;
  bool mapped_;
  PageBuffer buf_;
  const unsigned char* pending_ = nullptr;  // the whole lines of a window after a carried line
  std::size_t pendingLen_ = 0;
  std::size_t carry_ = 0;
  const unsigned char* keep_ = nullptr;  // the end of the last run, carried at the next Next
  std::size_t keepLen_ = 0;
  bool pendingCR_ = false;  // the last block ended in a CR: an LF first in the next belongs to it
  bool dropping_ = false;   // the carried line is longer than the bound: the rest of it is dropped
  bool eof_ = false;
};

}  // namespace twk::scan
