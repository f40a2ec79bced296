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
#ifdef CLOCK_REALTIME_COARSE
    clock_gettime(CLOCK_REALTIME_COARSE, &ts);  // a few ms fine, and cheap: the tick is 55 ms
#else
    clock_gettime(CLOCK_REALTIME, &ts);
#endif
    // The coarse clock moves a few times per tick, and the kit asks for the
    // tick several times per block it prints: a reading equal to the last
    // one gives the last answer.
    if (ts.tv_sec == lastRead_.tv_sec && ts.tv_nsec == lastRead_.tv_nsec) return lastTick_;
    lastRead_ = ts;
    // The local time of day changes its whole seconds only with the clock's
    // own second, so the conversion (time zone rules and all) is made once a
    // second.
    if (ts.tv_sec != cachedSecond_) {
      struct tm local {};
      time_t t = ts.tv_sec;
      localtime_r(&t, &local);
      cachedSecond_ = ts.tv_sec;
      cachedSecondsOfDay_ = local.tm_hour * 3600.0 + local.tm_min * 60.0 + local.tm_sec;
    }
    double seconds = cachedSecondsOfDay_ + ts.tv_nsec / 1e9;
    // A leap second (tm_sec 60) must not push the count past a day.
    if (seconds >= 86400.0) seconds = 86399.999;
    lastTick_ = static_cast<uint32_t>(seconds * kTicksPerSecond);
    return lastTick_;
  }

 private:
  struct timespec lastRead_ {-1, 0};
  uint32_t lastTick_ = 0;
  time_t cachedSecond_ = -1;
  double cachedSecondsOfDay_ = 0;

 public:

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
