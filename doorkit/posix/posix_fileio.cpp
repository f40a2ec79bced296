// The POSIX side of doorkit/fileio.h: each call is the system call of the
// same job, made again when a signal interrupts it.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "doorkit/fileio.h"
#include "doorkit/textio.h"

namespace twk::file {

namespace {
template <typename Call>
auto Retried(Call call) {
  decltype(call()) r;
  do {
    r = call();
  } while (r < 0 && errno == EINTR);
  return r;
}
}  // namespace

int OpenRead(const std::string& path) {
  return Retried([&] { return ::open(path.c_str(), O_RDONLY | O_CLOEXEC); });
}

int OpenAppend(const std::string& path, bool readToo, bool create) {
  const int flags = (readToo ? O_RDWR : O_WRONLY) | O_APPEND | O_CLOEXEC | (create ? O_CREAT : 0);
  return Retried([&] { return ::open(path.c_str(), flags, kFileMode); });
}

int CreateNew(const std::string& path, bool noFollow) {
  const int flags = O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | (noFollow ? O_NOFOLLOW : 0);
  return Retried([&] { return ::open(path.c_str(), flags, kFileMode); });
}

int OpenReplace(const std::string& path) {
  return Retried([&] { return ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, kFileMode); });
}

long long Read(int fd, char* buf, std::size_t n) {
  return Retried([&] { return static_cast<long long>(::read(fd, buf, n)); });
}

long long ReadAt(int fd, char* buf, std::size_t n, long long offset) {
  return Retried([&] { return static_cast<long long>(::pread(fd, buf, n, static_cast<off_t>(offset))); });
}

long long Write(int fd, const char* p, std::size_t n) {
  return Retried([&] { return static_cast<long long>(::write(fd, p, n)); });
}

long long Size(int fd) {
  struct stat st {};
  return ::fstat(fd, &st) == 0 ? static_cast<long long>(st.st_size) : -1;
}

bool Truncate(int fd, long long length) {
  return Retried([&] { return ::ftruncate(fd, static_cast<off_t>(length)); }) == 0;
}

bool Close(int fd) { return ::close(fd) == 0; }

LockResult TryLock(int fd) {
  if (Retried([&] { return ::flock(fd, LOCK_EX | LOCK_NB); }) == 0) return LockResult::Locked;
  return errno == EWOULDBLOCK ? LockResult::Busy : LockResult::Unsupported;
}

void Unlock(int fd) { ::flock(fd, LOCK_UN); }

namespace {
constexpr std::size_t kPage = 4096;

// The window mapped now and its fill byte, for OnWindowBus.
std::atomic<unsigned char*> gWindow{nullptr};
std::atomic<std::size_t> gWindowLen{0};
std::atomic<unsigned char> gFill{0};
struct sigaction gOldBus {};

// A file cut short while a window of it is mapped raises SIGBUS on the
// window's pages past its new end: they become pages of the fill byte. A
// fault anywhere else is not ours: the handler there before (the door's,
// which puts the terminals back, or the default action) takes it when it
// is raised again on return.
void OnWindowBus(int, siginfo_t* info, void*) {
  unsigned char* const base = gWindow.load();
  const std::size_t len = gWindowLen.load();
  unsigned char* const at = static_cast<unsigned char*>(info->si_addr);
  if (base && at >= base && at < base + len) {
    unsigned char* const page = base + static_cast<std::size_t>(at - base) / kPage * kPage;
    const std::size_t rest = len - static_cast<std::size_t>(page - base);
    if (::mmap(page, rest, PROT_READ | PROT_WRITE, MAP_FIXED | MAP_PRIVATE | MAP_ANONYMOUS, -1, 0) != MAP_FAILED) {
      std::memset(page, gFill.load(), rest);
      return;
    }
  }
  ::sigaction(SIGBUS, &gOldBus, nullptr);
}
}  // namespace

MappedWindows::MappedWindows() = default;

MappedWindows::~MappedWindows() {
  Unmap();
  if (guarded_) ::sigaction(SIGBUS, &gOldBus, nullptr);
}

bool MappedWindows::Open(int fd, unsigned char fill) {
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return false;
  fd_ = fd;
  size_ = static_cast<std::size_t>(st.st_size);
  gFill.store(fill);
  struct sigaction sa {};
  sa.sa_sigaction = OnWindowBus;
  sa.sa_flags = SA_SIGINFO;
  sigemptyset(&sa.sa_mask);
  guarded_ = ::sigaction(SIGBUS, &sa, &gOldBus) == 0;
  return guarded_;
}

bool MappedWindows::Next(std::size_t window, const unsigned char*& p, std::size_t& len) {
  Unmap();
  p = nullptr;
  len = off_ < size_ ? std::min(window, size_ - off_) : 0;
  if (len == 0) return true;
  void* m = ::mmap(nullptr, len, PROT_READ, MAP_PRIVATE, fd_, static_cast<off_t>(off_));
  if (m == MAP_FAILED) return false;
  ::madvise(m, len, MADV_SEQUENTIAL);
  base_ = static_cast<unsigned char*>(m);
  len_ = len;
  off_ += len;
  gWindowLen.store(len_);
  gWindow.store(base_);
  p = base_;
  return true;
}

void MappedWindows::Unmap() {
  if (!base_) return;
  gWindow.store(nullptr);
  ::munmap(base_, len_);
  base_ = nullptr;
}

Kind KindOf(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return Kind::None;
  if (S_ISREG(st.st_mode)) return Kind::Ordinary;
  return S_ISDIR(st.st_mode) ? Kind::Folder : Kind::Other;
}

bool SameFile(const std::string& a, const std::string& b) {
  struct stat sa {}, sb {};
  return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
         sa.st_ino == sb.st_ino;
}

bool IsAt(int fd, const std::string& path) {
  struct stat sf {}, sp {};
  return ::fstat(fd, &sf) == 0 && ::stat(path.c_str(), &sp) == 0 && sf.st_dev == sp.st_dev && sf.st_ino == sp.st_ino;
}

bool Executable(const std::string& path) { return ::access(path.c_str(), X_OK) == 0; }

bool Rename(const std::string& from, const std::string& to) { return ::rename(from.c_str(), to.c_str()) == 0; }

bool Remove(const std::string& path) { return std::remove(path.c_str()) == 0; }

bool ListFolder(const std::string& dir, std::vector<std::string>& names) {
  DIR* d = ::opendir(dir.c_str());
  if (!d) return false;
  while (dirent* e = ::readdir(d)) {
    const std::string name = e->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  ::closedir(d);
  return true;
}

std::string CurrentFolder() {
  std::vector<char> buf(4096);
  for (;;) {
    if (::getcwd(buf.data(), buf.size())) return std::string(buf.data());
    if (errno != ERANGE) return std::string();
    buf.resize(buf.size() * 2);
  }
}

bool EnterFolder(const std::string& dir) { return ::chdir(dir.c_str()) == 0; }

bool RandomBytes(unsigned char* p, std::size_t n) {
  return ::getrandom(p, n, GRND_NONBLOCK) == static_cast<ssize_t>(n);
}

long ProcessId() { return static_cast<long>(::getpid()); }

bool ProcessRunning(long pid) {
  if (pid <= 0 || pid > INT_MAX) return true;
  return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}

void SleepMilliseconds(int ms) {
  struct timespec pause = {ms / 1000, (ms % 1000) * 1000L * 1000L};
  ::nanosleep(&pause, nullptr);
}

}  // namespace twk::file
