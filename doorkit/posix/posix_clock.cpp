// The system clock: PC timer ticks (18.2 a second) counted from the monotonic
// clock, and the tick wait that returns early on input or a signal.
#include <poll.h>
#include <time.h>

#include <cmath>

#include "doorkit/platform.h"
#include "doorkit/posix/posix_internal.h"

namespace twk {

namespace posix {

uint32_t TicksOfDay(int64_t seconds, long nanoseconds) {
  // The count restarts after kTicksPerDay ticks, exactly one day of the
  // monotonic clock, so the kit's day correction undoes each restart.
  constexpr int64_t kNanosPerSecond = 1000000000;
  const int64_t intoDay = (seconds % 86400) * kNanosPerSecond + nanoseconds;
  return static_cast<uint32_t>(intoDay * 182 / (10 * kNanosPerSecond));  // x 18.2 per second
}

}  // namespace posix

namespace {

class SystemClock : public Clock {
 public:
  explicit SystemClock(posix::ClockReader read) : read_(read) {}

  // The monotonic clock only ever moves forward at the pace of real time:
  // setting the wall clock, a change of the time zone or of summer time, or
  // the date changing touches neither the time limit nor the inactivity timer.
  uint32_t TickCount() override {
    struct timespec ts {};
#ifdef CLOCK_MONOTONIC_COARSE
    read_(CLOCK_MONOTONIC_COARSE, &ts);  // a few ms fine, and cheap: the tick is 55 ms
#else
    read_(CLOCK_MONOTONIC, &ts);
#endif
    // The coarse clock moves a few times per tick, and the kit asks for the
    // tick several times per block it prints: a reading equal to the last
    // one gives the last answer.
    if (ts.tv_sec == lastRead_.tv_sec && ts.tv_nsec == lastRead_.tv_nsec) return lastTick_;
    lastRead_ = ts;
    lastTick_ = posix::TicksOfDay(ts.tv_sec, ts.tv_nsec);
    return lastTick_;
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

 private:
  posix::ClockReader read_;
  struct timespec lastRead_ {-1, 0};
  uint32_t lastTick_ = 0;
};

}  // namespace

namespace posix {
std::unique_ptr<Clock> MakeSystemClock(ClockReader read) { return std::make_unique<SystemClock>(read); }
}  // namespace posix

std::unique_ptr<Clock> MakeSystemClock() { return posix::MakeSystemClock(&clock_gettime); }

}  // namespace twk
