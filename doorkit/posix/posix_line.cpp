// The caller's line on POSIX: standard input/output, an inherited descriptor,
// a serial device, or a TCP or UNIX socket the door connects to, optionally
// speaking telnet.
//
// Every descriptor is switched to non-blocking for the call. Input is read
// into the line's own buffer whenever the kit asks whether something is
// waiting; output collects in a buffer that goes out in large writes, each
// write waiting (poll) at most g_lineStallMs for a caller who stopped reading.
// A tty is put in raw mode for the call, keeping the speed and framing the
// host set, and is put back at Close() and Release().
#include <errno.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "doorkit/linespec.h"
#include "doorkit/platform.h"
#include "doorkit/posix/posix_internal.h"
#include "doorkit/posix/rawmode.h"
#include "doorkit/telnet.h"
#include "doorkit/textio.h"

namespace twk {

namespace posix {
int g_lineStallMs = 30000;
}  // namespace posix

namespace {

constexpr std::size_t kReadChunk = 4096;
constexpr std::size_t kSendThreshold = 4096;

int64_t MonotonicMs() {
  struct timespec ts {};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}


bool IsLostErrno(int e) {
  return e == EIO || e == EPIPE || e == ECONNRESET || e == ENOTCONN || e == ENXIO || e == EBADF ||
         e == ETIMEDOUT || e == ECONNABORTED || e == ESHUTDOWN || e == ENETRESET || e == EHOSTUNREACH;
}

// A TCP socket sends each write at once (TCP_NODELAY). The door writes a
// screen in one go and then waits for the caller; under Nagle's rule a write
// that follows an unacknowledged one waits for the caller's delayed
// acknowledgement. Other sockets (UNIX, say) are left as they are.
void SendWithoutDelay(int fd) {
  int domain = 0, type = 0;
  socklen_t len = sizeof domain;
  if (getsockopt(fd, SOL_SOCKET, SO_DOMAIN, &domain, &len) != 0) return;
  len = sizeof type;
  if (getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &len) != 0 || type != SOCK_STREAM) return;
  if (domain != AF_INET && domain != AF_INET6) return;
  int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

// Raw mode for the call, keeping the framing the host chose, with the flow
// control the drop file asks for on a serial line.
struct termios RawFrom(const struct termios& saved, bool serialDevice, int flowControl) {
  struct termios t = posix::RawMode(saved, posix::Framing::Kept);
  if (serialDevice) {
    if (flowControl == 2 || flowControl == 3)
      t.c_cflag |= CRTSCTS;
    else
      t.c_cflag &= ~static_cast<tcflag_t>(CRTSCTS);
    if (flowControl == 1 || flowControl == 3) t.c_iflag |= IXON | IXOFF;
  }
  return t;
}

class PosixLine : public CallerLine {
 public:
  PosixLine(LineKind kind, int inFd, int outFd, bool ownFd, bool telnet, std::string name, int flowControl,
            bool askTerminalType = false)
      : kind_(kind), inFd_(inFd), outFd_(outFd), ownFd_(ownFd), telnet_(telnet), name_(std::move(name)),
        flowControl_(flowControl), askTerminalType_(askTerminalType && telnet) {}

  ~PosixLine() override { Close(); }

  // Looks at what the descriptors are and takes them over for the call.
  void Start() {
    struct stat st {};
    if (fstat(outFd_, &st) == 0 && S_ISSOCK(st.st_mode)) socket_ = true;
    if (socket_) SendWithoutDelay(outFd_);
    if (isatty(inFd_)) {
      int bits = 0;
      modemLines_ = ioctl(inFd_, TIOCMGET, &bits) == 0;
      // The host starts the door while the call is up, so a wired carrier
      // detect is high now. One that is low from the start is not wired (a
      // null-modem cable, a line the host runs with CLOCAL): watching it
      // would end every call at once, so such a line is watched for hang-ups
      // and I/O errors only.
      watchDcd_ = modemLines_ && (bits & TIOCM_CAR) != 0;
    }
    // A descriptor the host handed over is the door's alone: no program the
    // door starts inherits it unless it is handed over on purpose.
    if (kind_ == LineKind::Fd) fcntl(inFd_, F_SETFD, FD_CLOEXEC);
    for (int fd : {inFd_, outFd_}) {
      if (Tracked(fd)) continue;
      Saved s;
      s.fd = fd;
      s.flags = fcntl(fd, F_GETFL);
      s.tty = isatty(fd) && tcgetattr(fd, &s.tio) == 0;
      // Two descriptors on one terminal (stdin and stdout of a pty) share
      // its settings: the first one saved is the one restored.
      if (s.tty && TtyAlreadySaved(fd)) s.tty = false;
      saved_.push_back(s);
    }
    TakeOver();
    if (telnet_) {
      std::string hello = codec_.Greeting(askTerminalType_);
      out_ += hello;
      Flush();
    }
  }

  void PurgeInput() override {
    in_.clear();
    if (!lost_ && isatty(inFd_)) tcflush(inFd_, TCIFLUSH);
    // Bytes already in the kernel (sockets, pipes) are read and dropped too.
    Fill();
    in_.clear();
  }

  bool CharWaiting() override {
    if (in_.empty()) Fill();
    return !in_.empty();
  }

  bool InputBuffered() override { return !in_.empty(); }

  uint8_t ReadChar() override {
    if (in_.empty()) Fill();
    if (in_.empty()) return 0;
    uint8_t c = in_.front();
    in_.pop_front();
    return c;
  }

  bool CarrierLost() override {
    if (lost_) return true;
    if (closed_) return true;
    if (watchDcd_) {
      int bits = 0;
      if (ioctl(inFd_, TIOCMGET, &bits) == 0) {
        if (!(bits & TIOCM_CAR)) MarkLost();
      } else if (IsLostErrno(errno)) {
        MarkLost();
      }
    }
    if (!lost_) {
      // A hang-up shows in poll before a read reports it.
      struct pollfd p {inFd_, POLLIN, 0};
      if (poll(&p, 1, 0) > 0 && (p.revents & (POLLHUP | POLLERR | POLLNVAL)) && !(p.revents & POLLIN)) MarkLost();
      else if (in_.empty() && (p.revents & POLLIN)) Fill();  // reads EOF or EIO if that is what waits
    }
    return lost_;
  }

  void SetDtr(bool on) override {
    if (closed_) return;
    if (modemLines_) {
      if (!on) {
        Flush();
        DrainBriefly();
      }
      int bit = TIOCM_DTR;
      ioctl(inFd_, on ? TIOCMBIS : TIOCMBIC, &bit);
      return;
    }
    if (on || lost_) return;
    // No modem lines: lowering DTR is how this line hangs up.
    Flush();
    if (socket_) shutdown(outFd_, SHUT_RDWR);
    MarkLost();
  }

  void Send(std::string_view bytes) override {
    if (lost_ || closed_ || bytes.empty()) return;
    if (telnet_)
      out_ += codec_.EncodeForClient(bytes);
    else
      out_.append(bytes.data(), bytes.size());
    if (out_.size() - outPos_ >= kSendThreshold) Flush();
  }

  void Flush() override {
    // While an outside program has the line, output waits for Reclaim.
    if (closed_ || released_) return;
    if (lost_) {
      DropOutput();
      return;
    }
    int64_t lastProgress = MonotonicMs();
    while (outPos_ < out_.size()) {
      ssize_t n;
      const char* p = out_.data() + outPos_;
      std::size_t len = out_.size() - outPos_;
      if (socket_)
        n = send(outFd_, p, len, MSG_NOSIGNAL | MSG_DONTWAIT);
      else
        n = write(outFd_, p, len);
      if (n > 0) {
        outPos_ += static_cast<std::size_t>(n);
        lastProgress = MonotonicMs();
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        if (posix::HangupSignalSeen()) {  // the host ended the call: do not wait on it
          DropOutput();
          return;
        }
        int64_t left = posix::g_lineStallMs - (MonotonicMs() - lastProgress);
        if (left <= 0) {  // the caller has stopped reading: give up on the line
          MarkLost();
          return;
        }
        struct pollfd pfd {outFd_, POLLOUT, 0};
        int r = poll(&pfd, 1, static_cast<int>(left < 1000 ? left : 1000));
        if (r > 0 && (pfd.revents & (POLLERR | POLLNVAL))) {
          MarkLost();
          return;
        }
        if (r > 0 && (pfd.revents & POLLHUP) && !(pfd.revents & POLLOUT)) {
          MarkLost();
          return;
        }
        continue;
      }
      // n == 0 from write, or EPIPE, EIO, ECONNRESET and the like.
      MarkLost();
      return;
    }
    out_.clear();
    outPos_ = 0;
  }

  void Release() override {
    if (closed_ || released_) return;
    Flush();
    GiveBack();
    released_ = true;
  }

  void Reclaim() override {
    if (closed_ || !released_) return;
    released_ = false;
    TakeOver();
  }

  void GiveUp() override { MarkLost(); }

  int PollFd() const override { return (lost_ || closed_) ? -1 : inFd_; }

  std::string TerminalType(int waitMs, bool& asked) override {
    asked = askTerminalType_;
    if (!asked) return std::string();
    const int64_t deadline = MonotonicMs() + waitMs;
    using Ttype = TelnetCodec::Ttype;
    for (;;) {
      Fill();
      if (codec_.TerminalTypeState() != Ttype::Waiting || lost_ || closed_ || released_) break;
      const int64_t left = deadline - MonotonicMs();
      if (left <= 0 || posix::HangupSignalSeen()) break;
      struct pollfd p {inFd_, POLLIN, 0};
      poll(&p, 1, static_cast<int>(left < 100 ? left : 100));
    }
    return codec_.TerminalTypeState() == Ttype::Answered ? codec_.TerminalType() : std::string();
  }

  std::string ChildLineSpec() const override {
    std::string prefix = telnet_ ? "telnet:" : "";
    switch (kind_) {
      case LineKind::Stdio:
        return "stdio";
      case LineKind::Device:
        return name_;
      case LineKind::Fd:
      case LineKind::Tcp:
      case LineKind::Unix:
        break;
    }
    return prefix + "fd:" + std::to_string(inFd_);
  }

  std::vector<int> ChildInheritFds() const override {
    if (kind_ == LineKind::Stdio) return {0, 1};
    if (kind_ == LineKind::Fd || kind_ == LineKind::Tcp || kind_ == LineKind::Unix) return {inFd_};
    return {};  // a device: the child opens it by its name
  }

  void Close() override {
    if (closed_) return;
    if (!lost_) Flush();
    DropOutput();
    if (!released_) GiveBack();
    closed_ = true;
    if (ownFd_) {
      close(inFd_);
      if (outFd_ != inFd_) close(outFd_);
    }
  }

 private:
  struct Saved {
    int fd = -1;
    int flags = -1;
    bool tty = false;
    struct termios tio {};
  };

  bool Tracked(int fd) const {
    for (const auto& s : saved_)
      if (s.fd == fd) return true;
    return false;
  }

  bool TtyAlreadySaved(int fd) const {
    struct stat a {};
    if (fstat(fd, &a) != 0) return false;
    for (const auto& s : saved_) {
      struct stat b {};
      if (s.tty && fstat(s.fd, &b) == 0 && a.st_rdev == b.st_rdev) return true;
    }
    return false;
  }

  // Raw mode and non-blocking descriptors for the call.
  void TakeOver() {
    for (const auto& s : saved_) {
      if (s.flags >= 0) fcntl(s.fd, F_SETFL, s.flags | O_NONBLOCK);
      if (s.tty) {
        posix::RegisterTermiosRestore(s.fd, s.tio);
        // A terminal with modem lines is a real serial line (whether opened
        // here or inherited); a pty has none and gets no flow control.
        struct termios raw = RawFrom(s.tio, modemLines_, flowControl_);
        tcsetattr(s.fd, TCSANOW, &raw);
      }
    }
  }

  // The line as the host left it.
  void GiveBack() {
    for (const auto& s : saved_) {
      if (s.tty) {
        tcsetattr(s.fd, TCSANOW, &s.tio);
        posix::UnregisterTermiosRestore(s.fd);
      }
      if (s.flags >= 0) fcntl(s.fd, F_SETFL, s.flags);
    }
  }

  // Reads what the OS holds, without waiting.
  void Fill() {
    if (lost_ || closed_ || released_) return;
    char buf[kReadChunk];
    for (int round = 0; round < 4; ++round) {
      ssize_t n = read(inFd_, buf, sizeof buf);
      if (n > 0) {
        if (telnet_) {
          std::string data, replies;
          codec_.Decode(std::string_view(buf, static_cast<std::size_t>(n)), data, replies);
          in_.insert(in_.end(), data.begin(), data.end());
          if (!replies.empty()) {
            out_ += replies;
            Flush();
          }
        } else {
          in_.insert(in_.end(), buf, buf + n);
        }
        if (static_cast<std::size_t>(n) < sizeof buf) return;
        continue;
      }
      if (n == 0) {  // end of file: the other side has gone
        MarkLost();
        return;
      }
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) return;
      MarkLost();  // EIO (pty hung up), ECONNRESET and every other failure
      return;
    }
  }

  // Waits up to a second for a serial device to send what its driver holds,
  // so a hang-up does not cut off the last message.
  void DrainBriefly() {
    for (int i = 0; i < 100; ++i) {
      int queued = 0;
      if (ioctl(outFd_, TIOCOUTQ, &queued) != 0 || queued <= 0) return;
      struct timespec ts {0, 10 * 1000 * 1000};
      nanosleep(&ts, nullptr);
    }
  }

  void DropOutput() {
    out_.clear();
    outPos_ = 0;
  }

  void MarkLost() {
    lost_ = true;
    DropOutput();
  }

  LineKind kind_;
  int inFd_, outFd_;
  bool ownFd_;
  bool telnet_;
  std::string name_;
  int flowControl_;
  bool askTerminalType_;
  bool socket_ = false;
  bool modemLines_ = false;
  bool watchDcd_ = false;
  bool lost_ = false;
  bool closed_ = false;
  bool released_ = false;
  std::vector<Saved> saved_;
  std::deque<uint8_t> in_;
  std::string out_;
  std::size_t outPos_ = 0;
  TelnetCodec codec_;
};

[[noreturn]] void Fail(const std::string& setting, const std::string& why) {
  throw FatalError("caller line TWK_LINE=\"" + setting + "\": " + why);
}

// The folder the door started in, for a device named by a relative path.
std::string StartFolder() {
  std::string buf(4096, '\0');
  if (getcwd(&buf[0], buf.size()) == nullptr) return ".";
  return buf.c_str();
}

// The addresses of host and port as the door connects to them; the empty
// text, or why there are none.
std::string Resolve(const std::string& host, const std::string& port, struct addrinfo*& res) {
  struct addrinfo hints {};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  res = nullptr;
  const int rc = getaddrinfo(host.c_str(), port.c_str(), &hints, &res);
  return rc == 0 ? std::string() : std::string("cannot resolve: ") + gai_strerror(rc);
}

int ConnectTcp(const std::string& setting, const std::string& host, const std::string& port) {
  struct addrinfo* res = nullptr;
  const std::string unresolved = Resolve(host, port, res);
  if (!unresolved.empty()) Fail(setting, unresolved);
  std::string lastError = "no address";
  int fd = -1;
  for (struct addrinfo* a = res; a; a = a->ai_next) {
    fd = socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, a->ai_protocol);
    if (fd < 0) {
      lastError = ErrnoText();
      continue;
    }
    if (connect(fd, a->ai_addr, a->ai_addrlen) == 0) break;
    if (errno == EINPROGRESS) {
      struct pollfd p {fd, POLLOUT, 0};
      int r;
      do r = poll(&p, 1, 10000);
      while (r < 0 && errno == EINTR);
      int err = 0;
      socklen_t len = sizeof err;
      if (r > 0 && getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) == 0 && err == 0) break;
      lastError = r == 0 ? "connection timed out" : ErrnoText(err ? err : errno);
    } else {
      lastError = ErrnoText();
    }
    close(fd);
    fd = -1;
  }
  freeaddrinfo(res);
  if (fd < 0) Fail(setting, "cannot connect: " + lastError);
  int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &one, sizeof one);
  return fd;
}

// A connection to the UNIX socket at path, which a host listens on while it
// runs the door.
int ConnectUnix(const std::string& setting, const std::string& path) {
  const std::string tooLong = UnixSocketPathProblem(path);
  if (!tooLong.empty()) Fail(setting, tooLong);
  struct sockaddr_un addr {};
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, path.data(), path.size());
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) Fail(setting, "cannot make a socket: " + ErrnoText());
  int rc;
  do rc = connect(fd, reinterpret_cast<struct sockaddr*>(&addr), sizeof addr);
  while (rc != 0 && errno == EINTR);
  if (rc != 0) {
    const std::string why = ErrnoText();
    close(fd);
    Fail(setting, "cannot connect to " + path + ": " + why);
  }
  return fd;
}

}  // namespace

std::string UnixSocketPathProblem(const std::string& path) {
  constexpr std::size_t kLongest = sizeof(sockaddr_un::sun_path) - 1;  // and the NUL after it
  if (path.size() <= kLongest) return "";
  return path + " is too long for a socket's path (" + std::to_string(path.size()) + " bytes, at most " +
         std::to_string(kLongest) + ")";
}

std::string TcpTargetProblem(const std::string& host, const std::string& port) {
  struct addrinfo* res = nullptr;
  const std::string why = Resolve(host, port, res);
  if (res) freeaddrinfo(res);
  return why;
}

std::unique_ptr<CallerLine> OpenCallerLine(const std::string& setting, int comPort, int flowControl,
                                           bool askTerminalType) {
  // A caller who hangs up must never kill the door with SIGPIPE.
  signal(SIGPIPE, SIG_IGN);

  LineSpec parsed;
  const LineSpecError error = ParseLineSpec(setting, comPort, parsed);
  if (error != LineSpecError::None) Fail(setting, LineSpecProblem(error));

  std::unique_ptr<PosixLine> line;
  const bool telnet = parsed.telnet;
  switch (parsed.kind) {
    case LineKind::Stdio:
      if (fcntl(0, F_GETFL) < 0 || fcntl(1, F_GETFL) < 0) Fail(setting, "standard input or output is not open");
      line = std::make_unique<PosixLine>(LineKind::Stdio, 0, 1, false, false, "stdio", flowControl);
      break;
    case LineKind::Fd:
      if (fcntl(parsed.fd, F_GETFL) < 0) Fail(setting, "descriptor " + std::to_string(parsed.fd) + " is not open");
      line = std::make_unique<PosixLine>(LineKind::Fd, parsed.fd, parsed.fd, false, telnet, "fd:" + std::to_string(parsed.fd),
                                         flowControl, askTerminalType);
      break;
    case LineKind::Tcp: {
      int fd = ConnectTcp(setting, parsed.host, parsed.port);
      line = std::make_unique<PosixLine>(LineKind::Tcp, fd, fd, true, telnet, "tcp", flowControl, askTerminalType);
      break;
    }
    case LineKind::Unix: {
      int fd = ConnectUnix(setting, parsed.path);
      line = std::make_unique<PosixLine>(LineKind::Unix, fd, fd, true, telnet, "unix", flowControl, askTerminalType);
      break;
    }
    case LineKind::Device: {
      const std::string& path = parsed.path;
      int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
      if (fd < 0) Fail(setting, "cannot open " + path + ": " + ErrnoText());
      struct stat st {};
      if (fstat(fd, &st) != 0 || S_ISREG(st.st_mode) || S_ISDIR(st.st_mode)) {
        close(fd);
        Fail(setting, path + " is not a device");
      }
      // The door changes folder later: programs it starts are told the
      // device by its full path.
      line = std::make_unique<PosixLine>(LineKind::Device, fd, fd, true, false,
                                         AbsoluteDevicePath(path, StartFolder()), flowControl);
      break;
    }
  }
  posix::NoteCallerLine(line->PollFd());
  if (line->ChildLineSpec() == "stdio") posix::NoteCallerLine(1);
  line->Start();
  return line;
}

}  // namespace twk
