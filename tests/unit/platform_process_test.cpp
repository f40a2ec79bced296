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
#include <filesystem>
#include <map>
#include <string>

#include "doorkit/platform.h"
#include "doorkit/posix/posix_internal.h"

namespace twk {
namespace {

// Starts a program and waits for it; 127 when it cannot be started.
int RunToEnd(const std::vector<std::string>& argv, const std::vector<std::string>& env = {},
        const std::vector<int>& keep = {}) {
  ChildProcess child;
  std::string error;
  if (!StartProcess(argv, env, keep, child, error)) return 127;
  int status = 0;
  // WaitProcess waits up to 100 ms a call and returns false while the program still runs, so the
  // loop goes round until the exit status has been stored.
  while (!WaitProcess(child, 100, status)) {
  }
  return status;
}

// A program ended by a signal reports 128 plus the signal number, as shells do: SIGTERM is 15, so
// the row that kills itself expects 143. An empty name and an empty argument list must both come
// back as 127 rather than crash.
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
  // RunToEnd gives 127 for a refused start and would also pass on a 127 from the program itself,
  // so this table does not tell the two apart. The next test checks the refusal directly.
  for (const auto& c : cases) EXPECT_EQ(RunToEnd(c.argv), c.status) << (c.argv.empty() ? "(empty)" : c.argv[0]);
}

TEST(PlatformProcess, AProgramThatCannotStartSaysWhy) {
  ChildProcess child;
  std::string error;
  EXPECT_FALSE(StartProcess({"no-such-program-on-the-path"}, {}, {}, child, error));
  // The search accepts text around the message, but the program name and the system's wording for
  // ENOENT must appear exactly.
  EXPECT_NE(error.find("cannot run no-such-program-on-the-path: No such file or directory"), std::string::npos)
      << error;
  EXPECT_EQ(child.pid, -1);
}

TEST(PlatformProcess, ExtraEnvironmentIsAddedOrReplaces) {
  setenv("TWK_TEST_OLD", "old", 1);
  // The shell exits 0 only if both comparisons hold. The quoted 'a b' shows that a space in a
  // value survives, and TWK_TEST_OLD must read "new" although the parent still has "old".
  EXPECT_EQ(RunToEnd({"sh", "-c", "test \"$TWK_TEST_NEW\" = 'a b' && test \"$TWK_TEST_OLD\" = new"},
                {"TWK_TEST_NEW=a b", "TWK_TEST_OLD=new"}),
            0);
  // Without the extras the child sees the door's own environment.
  EXPECT_EQ(RunToEnd({"sh", "-c", "test -z \"$TWK_TEST_NEW\" && test \"$TWK_TEST_OLD\" = old"}), 0);
  // The variable was set in the test process itself, so it is removed before other tests start
  // programs.
  unsetenv("TWK_TEST_OLD");
}

TEST(PlatformProcess, ArgumentsArePassedLiterallyWithoutAShell) {
  char dir[] = "/tmp/twk-proc-XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  // A shell would split this name at the semicolon, run both substitutions and expand the star.
  // Passed as one argument, it is simply an odd file name.
  std::string name = std::string(dir) + "/a;b $(touch oops) `x` *";
  EXPECT_EQ(RunToEnd({"touch", name}), 0);
  struct stat st {};
  EXPECT_EQ(stat(name.c_str(), &st), 0) << "the file has the literal name";
  // The relative path is looked up in the working directory, where the substitution would have
  // left its file. A file of that name already there would fail this check too.
  EXPECT_NE(stat("oops", &st), 0);
  unlink(name.c_str());
  rmdir(dir);
}

TEST(PlatformProcess, TheChildGetsOnlyTheDescriptorsItIsGiven) {
  // One pipe opened close-on-exec, one without: neither reaches the child
  // unless kept, and standard input and output are /dev/null unless kept.
  int cloexec[2], plain[2];
  ASSERT_EQ(pipe2(cloexec, O_CLOEXEC), 0);
  ASSERT_EQ(pipe(plain), 0);
  for (int fd : {cloexec[1], plain[1]}) {
    std::string script = "echo hi >&" + std::to_string(fd);
    // With the descriptor closed in the child, the shell's redirection fails and echo writes
    // nothing, hence the non-zero status. Only the second run, which keeps fd, can write.
    EXPECT_NE(RunToEnd({"sh", "-c", script}), 0) << fd;
    EXPECT_EQ(RunToEnd({"sh", "-c", script}, {}, {fd}), 0) << fd;
  }
  char buf[16] = {};
  // "hi" and its newline make three bytes, so exactly one run wrote to each pipe. Had the run
  // without the kept descriptor also got through, six bytes would be waiting.
  EXPECT_EQ(read(cloexec[0], buf, sizeof buf), 3);
  EXPECT_EQ(read(plain[0], buf, sizeof buf), 3);
  // What a running child holds, as the system shows it.
  for (bool keepStdio : {false, true}) {
    ChildProcess child;
    std::string error;
    std::vector<int> keep = {plain[1]};
    if (keepStdio) keep = {0, 1, plain[1]};
    ASSERT_TRUE(StartProcess({"sleep", "30"}, {}, keep, child, error));
    std::map<int, std::string> held;
    const std::string dir = "/proc/" + std::to_string(child.pid) + "/fd";
    for (int tries = 0; tries < 200; ++tries) {  // until exec has closed the rest
      // A listing taken too early can still show descriptors that exec is about to close, so each
      // try starts from an empty map.
      held.clear();
      std::error_code ec;
      for (const auto& e : std::filesystem::directory_iterator(dir, ec)) {
        std::filesystem::path target = std::filesystem::read_symlink(e.path(), ec);
        // A descriptor may close between the listing and the reading of its link. Such an entry is
        // skipped, not treated as a failure.
        if (!ec) held[std::stoi(e.path().filename().string())] = target.string();
      }
      // Four are expected in both rounds: 0, 1, 2 and plain[1]. The wait lasts at most 200 tries
      // of 10 ms, about two seconds.
      if (held.size() == 4) break;
      usleep(10000);
    }
    ASSERT_EQ(held.size(), 4u);
    EXPECT_EQ(held.count(plain[1]), 1u);
    for (int fd : {0, 1}) {
      const std::string ours = std::filesystem::read_symlink("/proc/self/fd/" + std::to_string(fd)).string();
      EXPECT_EQ(held[fd], keepStdio ? ours : "/dev/null") << fd;
    }
    // Descriptor 2 is a pipe whether or not standard input and output are kept, because
    // ReadProcessErrors collects the error output from it.
    EXPECT_EQ(held[2].rfind("pipe:", 0), 0u) << held[2];
    StopProcess(child, 1000);
  }
  for (int fd : {cloexec[0], cloexec[1], plain[0], plain[1]}) close(fd);
}

TEST(PlatformProcess, ErrorOutputIsReadThroughThePipe) {
  ChildProcess child;
  std::string error;
  ASSERT_TRUE(StartProcess({"sh", "-c", "echo one >&2; echo two >&2"}, {}, {}, child, error));
  std::string got;
  int status = -1;
  bool ended = false;
  while (!ended) {
    ended = WaitProcess(child, 100, status);
    if (!ended) got += ReadProcessErrors(child);
  }
  EXPECT_EQ(status, 0);
  // The descriptor is already given up when WaitProcess reports the end, so the last
  // ReadProcessErrors must be able to hand over remaining text without it.
  EXPECT_EQ(child.errorFd, -1);
  // What came after the last look is still there once the program has ended.
  got += ReadProcessErrors(child);
  EXPECT_EQ(got, "one\ntwo\n");
}

TEST(PlatformProcess, StopEndsAProgramAndKillsOneThatWillNotStop) {
  struct Case {
    std::vector<std::string> argv;
    int status;
  };
  const Case cases[] = {
      {{"sleep", "30"}, 128 + SIGTERM},
      {{"sh", "-c", "trap '' TERM; echo ready >&2; sleep 30; sleep 30"}, 128 + SIGKILL},
  };
  for (const Case& c : cases) {
    ChildProcess child;
    std::string error;
    ASSERT_TRUE(StartProcess(c.argv, {}, {}, child, error));
    if (c.status == 128 + SIGKILL) {  // the trap is set before the stop comes
      std::string got;
      while (got.empty()) {
        int status = 0;
        // If the shell ended before printing anything, this assertion leaves the test instead of
        // letting the loop spin on an empty string.
        ASSERT_FALSE(WaitProcess(child, 100, status));
        got += ReadProcessErrors(child);
      }
    }
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(StopProcess(child, 300), c.status) << c.argv.back();
    // The limit is well under the 30 seconds of the sleeps, so a stop that merely waited for a
    // natural end would fail.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    EXPECT_EQ(child.pid, -1);
    EXPECT_EQ(StopProcess(child, 300), 127) << "a second stop does nothing";
  }
}

TEST(PlatformProcess, ChildDoesNotInheritAnIgnoredSigpipe) {
  signal(SIGPIPE, SIG_IGN);  // as the door runs
  // An ignored SIGPIPE would pass through exec, and the shell would survive its own kill and exit
  // 0. The expected 141 (128 + 13) requires the default action to be back in the child.
  EXPECT_EQ(RunToEnd({"sh", "-c", "kill -PIPE $$; exit 0"}), 128 + SIGPIPE);
}

TEST(PlatformProcess, TheProgramEndsWhenTheDoorDies) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  pid_t door = fork();
  if (door == 0) {
    ChildProcess child;
    std::string error;
    if (!StartProcess({"sleep", "60"}, {}, {}, child, error)) _exit(1);
    ssize_t n = write(fds[1], &child.pid, sizeof child.pid);
    (void)n;
    // SIGKILL cannot be caught, so the door gets no chance to stop its program. The pid went
    // through the pipe first because nothing can be reported afterwards.
    kill(getpid(), SIGKILL);  // no handler, no clean-up of its own
  }
  // With this write end closed, a door that exits without writing gives the read below an end of
  // file, and the test fails instead of hanging.
  close(fds[1]);
  int pid = 0;
  ASSERT_EQ(read(fds[0], &pid, sizeof pid), static_cast<ssize_t>(sizeof pid));
  close(fds[0]);
  int status = 0;
  waitpid(door, &status, 0);
  // The orphaned sleep is gone (or a zombie nobody has reaped yet) soon.
  bool ended = false;
  for (int i = 0; i < 100 && !ended; ++i) {
    std::string stat;
    FILE* f = fopen(("/proc/" + std::to_string(pid) + "/stat").c_str(), "r");
    if (!f) {
      ended = true;
      break;
    }
    char buf[512] = {};
    size_t n = fread(buf, 1, sizeof buf - 1, f);
    fclose(f);
    stat.assign(buf, n);
    // The program name stands in parentheses and may itself contain a space or a parenthesis, so
    // the last one is sought. In "123 (sleep) S" it is at index 10 and the state letter at index
    // 12.
    std::size_t paren = stat.rfind(')');
    ended = paren != std::string::npos && paren + 2 < stat.size() && stat[paren + 2] == 'Z';
    if (!ended) usleep(50000);
  }
  EXPECT_TRUE(ended);
}

TEST(PlatformProcess, ExecutableDirHoldsThisProgram) {
  std::string dir = ExecutableDir();
  char self[4096] = {};
  // readlink adds no terminator. The zeroed buffer and the byte held back keep the path a proper C
  // string.
  ASSERT_GT(readlink("/proc/self/exe", self, sizeof self - 1), 0);
  std::string path(self);
  EXPECT_EQ(path.substr(0, path.rfind('/')), dir);
}

TEST(PlatformClock, TicksCountTheMonotonicClockAndRestartEachDay) {
  auto clock = MakeSystemClock();
  struct timespec ts {};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  // The count restarts every 86400 seconds of the monotonic clock, which need not be midnight. The
  // tolerance of 40 ticks is about 2.2 seconds at 18.2 ticks a second.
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
  // Whole days drop out and fractions are cut off: three days and 5.5 seconds leave 5.5 * 18.2 =
  // 100.1, so 100 ticks.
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
    // The body signals failure by calling _exit with its own code, so arriving here means success.
    // _exit also keeps the child from running the test program's exit handlers or flushing copied
    // output buffers.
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
    // Taking the hangup clears only the flag that TakeHangupSignal reads. HangupSignalSeen must
    // still report it afterwards.
    if (!posix::HangupSignalSeen()) _exit(5);
    // SIGHUP, SIGINT and SIGQUIT end the call as SIGTERM does.
    for (int sig : {SIGHUP, SIGINT, SIGQUIT}) {
      raise(sig);
      if (!TakeHangupSignal()) _exit(6);
    }
    // If this were not ignored, the child would die here and WIFEXITED below would be false.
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
    // 910 ticks are 50 seconds, so returning within three can only be the signal's doing.
    clock->Sleep(182 * 5, -1, -1);
    bool early = std::chrono::steady_clock::now() - start < std::chrono::seconds(3);
    _exit(early && TakeHangupSignal() ? 0 : 1);
  }
  // The 200 ms give the child time to install its handlers. A SIGTERM arriving earlier would kill
  // it by default and fail the WIFEXITED check.
  struct timespec ts {0, 200 * 1000 * 1000};
  nanosleep(&ts, nullptr);
  kill(pid, SIGTERM);
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

// The restore callback takes no arguments, so the child passes the pipe's descriptor through this
// global.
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
    // The cooked settings are registered before the terminal goes raw, so there is something to
    // restore from the moment it changes.
    posix::RegisterTermiosRestore(slave, before);
    struct termios raw = before;
    cfmakeraw(&raw);
    tcsetattr(slave, TCSANOW, &raw);
    abort();
  }
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFSIGNALED(status));
  // The handler must not turn the crash into a normal exit: the parent still has to see SIGABRT.
  EXPECT_EQ(WTERMSIG(status), SIGABRT);
  char c = 0;
  EXPECT_EQ(read(fds[0], &c, 1), 1);
  EXPECT_EQ(c, 'R');
  struct termios after {};
  // Parent and child share one terminal, so the child's changes show through the parent's
  // descriptor. cfmakeraw clears echo and line mode, and equal local flags mean they came back.
  tcgetattr(slave, &after);
  EXPECT_EQ(after.c_lflag, before.c_lflag);
  close(fds[0]);
  close(fds[1]);
  close(master);
  close(slave);
}

}  // namespace
}  // namespace twk
