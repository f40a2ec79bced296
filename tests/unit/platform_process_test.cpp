// Outside programs, the clock and the host signals of the POSIX layer.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "doorkit/platform.h"
#include "doorkit/posix_internal.h"

namespace twk {
namespace {

TEST(PlatformProcess, ExitStatusTable) {
  const struct {
    std::vector<std::string> argv;
    int status;
  } cases[] = {
      {{"true"}, 0},
      {{"false"}, 1},
      {{"sh", "-c", "exit 7"}, 7},
      {{"sh", "-c", "kill -TERM $$"}, 128 + SIGTERM},
      {{"/nonexistent/program"}, 127},
      {{"no-such-program-on-the-path"}, 127},
      {{""}, 127},
      {{}, 127},
  };
  for (const auto& c : cases)
    EXPECT_EQ(RunProcess(c.argv, {}, {}), c.status) << (c.argv.empty() ? "(empty)" : c.argv[0]);
}

TEST(PlatformProcess, ExtraEnvironmentIsAddedOrReplaces) {
  setenv("TWK_TEST_OLD", "old", 1);
  EXPECT_EQ(RunProcess({"sh", "-c", "test \"$TWK_TEST_NEW\" = 'a b' && test \"$TWK_TEST_OLD\" = new"},
                       {"TWK_TEST_NEW=a b", "TWK_TEST_OLD=new"}, {}),
            0);
  // Without the extras the child sees the door's own environment.
  EXPECT_EQ(RunProcess({"sh", "-c", "test -z \"$TWK_TEST_NEW\" && test \"$TWK_TEST_OLD\" = old"}, {}, {}), 0);
  unsetenv("TWK_TEST_OLD");
}

TEST(PlatformProcess, ArgumentsArePassedLiterallyWithoutAShell) {
  char dir[] = "/tmp/twk-proc-XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  std::string name = std::string(dir) + "/a;b $(touch oops) `x` *";
  EXPECT_EQ(RunProcess({"touch", name}, {}, {}), 0);
  struct stat st {};
  EXPECT_EQ(stat(name.c_str(), &st), 0) << "the file has the literal name";
  EXPECT_NE(stat("oops", &st), 0);
  unlink(name.c_str());
  rmdir(dir);
}

TEST(PlatformProcess, KeptDescriptorsReachTheChild) {
  int fds[2];
  ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
  std::string script = "echo hi >&" + std::to_string(fds[1]);
  EXPECT_NE(RunProcess({"sh", "-c", script}, {}, {}), 0) << "close-on-exec descriptors stay closed";
  EXPECT_EQ(RunProcess({"sh", "-c", script}, {}, {fds[1]}), 0);
  close(fds[1]);
  char buf[16] = {};
  EXPECT_EQ(read(fds[0], buf, sizeof buf), 3);
  EXPECT_STREQ(buf, "hi\n");
  close(fds[0]);
}

TEST(PlatformProcess, ChildDoesNotInheritAnIgnoredSigpipe) {
  signal(SIGPIPE, SIG_IGN);  // as the door runs
  EXPECT_EQ(RunProcess({"sh", "-c", "kill -PIPE $$; exit 0"}, {}, {}), 128 + SIGPIPE);
}

TEST(PlatformProcess, ExecutableDirHoldsThisProgram) {
  std::string dir = ExecutableDir();
  char self[4096] = {};
  ASSERT_GT(readlink("/proc/self/exe", self, sizeof self - 1), 0);
  std::string path(self);
  EXPECT_EQ(path.substr(0, path.rfind('/')), dir);
}

TEST(PlatformClock, TicksCountTheMonotonicClockAndRestartEachDay) {
  auto clock = MakeSystemClock();
  struct timespec ts {};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  double expected = static_cast<double>(ts.tv_sec % 86400) * 18.2;
  double got = clock->TickCount();
  // Within two seconds of the time just read (a count that restarted in
  // between is allowed for).
  EXPECT_TRUE(std::abs(got - expected) < 40 || got < 40) << got << " vs " << expected;
  // The day of the count: 18.2 ticks for each of 86400 seconds.
  const struct {
    int64_t seconds;
    long nanoseconds;
    uint32_t ticks;
  } cases[] = {
      {0, 0, 0},
      {10, 0, 182},
      {86399, 999999999, static_cast<uint32_t>(kTicksPerDay - 1)},
      {86400, 0, 0},
      {3 * 86400 + 5, 500000000, 100},
  };
  for (const auto& c : cases) EXPECT_EQ(posix::TicksOfDay(c.seconds, c.nanoseconds), c.ticks) << c.seconds;
}

TEST(PlatformClock, SleepEndsWhenInputArrives) {
  auto clock = MakeSystemClock();
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  ASSERT_EQ(write(fds[1], "k", 1), 1);
  auto start = std::chrono::steady_clock::now();
  clock->Sleep(182, -1, fds[0]);  // ten seconds, unless input is waiting
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
  close(fds[0]);
  close(fds[1]);
}

// Signal handlers are process-wide: each check runs in a child of its own.
int InChild(void (*body)()) {
  pid_t pid = fork();
  if (pid == 0) {
    body();
    _exit(0);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return status;
}

TEST(PlatformSignals, FlagsAreTakenOnce) {
  int status = InChild([] {
    InstallSignalHandlers();
    if (TakeHangupSignal() || TakeDumpSignal()) _exit(1);
    raise(SIGUSR1);
    if (!TakeDumpSignal() || TakeDumpSignal()) _exit(2);
    if (TakeHangupSignal()) _exit(3);
    raise(SIGTERM);
    if (!TakeHangupSignal() || TakeHangupSignal()) _exit(4);
    if (!posix::HangupSignalSeen()) _exit(5);
    raise(SIGHUP);
    if (!TakeHangupSignal()) _exit(6);
    raise(SIGPIPE);  // ignored
  });
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(PlatformSignals, HangupSignalEndsAWait) {
  pid_t pid = fork();
  if (pid == 0) {
    InstallSignalHandlers();
    auto clock = MakeSystemClock();
    auto start = std::chrono::steady_clock::now();
    clock->Sleep(182 * 5, -1, -1);
    bool early = std::chrono::steady_clock::now() - start < std::chrono::seconds(3);
    _exit(early && TakeHangupSignal() ? 0 : 1);
  }
  struct timespec ts {0, 200 * 1000 * 1000};
  nanosleep(&ts, nullptr);
  kill(pid, SIGTERM);
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(PlatformSignals, HangupIsPassedToTheProgramTheDoorWaitsFor) {
  for (int sig : {SIGTERM, SIGHUP}) {
    pid_t pid = fork();
    if (pid == 0) {
      InstallSignalHandlers();
      auto start = std::chrono::steady_clock::now();
      int status = RunProcess({"sleep", "30"}, {}, {});
      bool early = std::chrono::steady_clock::now() - start < std::chrono::seconds(10);
      _exit(early && status == 128 + sig && TakeHangupSignal() ? 0 : 1);
    }
    struct timespec ts {0, 300 * 1000 * 1000};
    nanosleep(&ts, nullptr);
    kill(pid, sig);
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 0) << sig;
  }
}

int g_marker = -1;
void WriteMarker() {
  ssize_t n = write(g_marker, "R", 1);
  (void)n;
}

TEST(PlatformSignals, FatalSignalRestoresTheTerminalAndDies) {
  int master, slave;
  ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  struct termios before {};
  tcgetattr(slave, &before);
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  pid_t pid = fork();
  if (pid == 0) {
    InstallSignalHandlers();
    g_marker = fds[1];
    SetEmergencyRestore(&WriteMarker);
    posix::RegisterTermiosRestore(slave, before);
    struct termios raw = before;
    cfmakeraw(&raw);
    tcsetattr(slave, TCSANOW, &raw);
    abort();
  }
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(WTERMSIG(status), SIGABRT);
  char c = 0;
  EXPECT_EQ(read(fds[0], &c, 1), 1);
  EXPECT_EQ(c, 'R');
  struct termios after {};
  tcgetattr(slave, &after);
  EXPECT_EQ(after.c_lflag, before.c_lflag);
  close(fds[0]);
  close(fds[1]);
  close(master);
  close(slave);
}

}  // namespace
}  // namespace twk
