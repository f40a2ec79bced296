// The system clock: PC timer ticks (18.2 a second) counted from local
// midnight, and the tick wait that returns early on input or a signal.
#include <poll.h>
#include <time.h>

#include <cmath>

#include "doorkit/platform.h"

namespace twk {

namespace {

class SystemClock : public Clock {
 public:
  uint32_t TickCount() override {
    struct timespec ts {};
    clock_gettime(CLOCK_REALTIME, &ts);
    struct tm local {};
    time_t t = ts.tv_sec;
    localtime_r(&t, &local);
    double seconds = local.tm_hour * 3600.0 + local.tm_min * 60.0 + local.tm_sec + ts.tv_nsec / 1e9;
    // A leap second (tm_sec 60) must not push the count past a day.
    if (seconds >= 86400.0) seconds = 86399.999;
    return static_cast<uint32_t>(seconds * kTicksPerSecond);
  }

  void Sleep(int ticks, int fd1, int fd2) override {
    struct pollfd fds[2];
    nfds_t n = 0;
    for (int fd : {fd1, fd2}) {
      if (fd < 0) continue;
      fds[n].fd = fd;
      fds[n].events = POLLIN;
      fds[n].revents = 0;
      ++n;
    }
    int ms = ticks > 0 ? static_cast<int>(std::lround(ticks * 1000.0 / kTicksPerSecond)) : 0;
    poll(n ? fds : nullptr, n, ms);  // EINTR (a signal) simply ends the wait
  }
};

}  // namespace

std::unique_ptr<Clock> MakeSystemClock() { return std::make_unique<SystemClock>(); }

}  // namespace twk
