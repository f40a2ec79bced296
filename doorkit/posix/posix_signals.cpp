// Host signals. The handlers only set flags (the door acts on them at its
// next poll) or, for the fatal ones (a crash), put the terminals back and
// die with the signal's default action (an outside program still running is
// ended by the system then: it is started with a parent-death signal). No SA_RESTART: a wait in poll returns on a signal.
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>

#include "doorkit/platform.h"
#include "doorkit/posix/posix_internal.h"

namespace twk {

namespace {

volatile sig_atomic_t g_hangup = 0;
volatile sig_atomic_t g_hangupSeen = 0;
volatile sig_atomic_t g_dump = 0;
std::atomic<void (*)()> g_restore{nullptr};
volatile sig_atomic_t g_restoring = 0;

struct SavedTermios {
  std::atomic<int> fd{-1};
  struct termios tio {};
};
SavedTermios g_termios[4];

void OnHangup(int) {
  g_hangup = 1;
  g_hangupSeen = 1;
}

void OnDump(int) { g_dump = 1; }

void OnFatal(int sig) {
  posix::RunEmergencyRestore();
  // The handler was installed with SA_RESETHAND: the default action is back.
  signal(sig, SIG_DFL);
  raise(sig);
}

void Install(int sig, void (*handler)(int), int flags) {
  struct sigaction sa {};
  sa.sa_handler = handler;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = flags;
  sigaction(sig, &sa, nullptr);
}

}  // namespace

void InstallSignalHandlers() {
  Install(SIGPIPE, SIG_IGN, 0);
  // A file size limit (ulimit -f) makes a write fail, as a full disk does,
  // instead of killing the door in the middle of a call.
  Install(SIGXFSZ, SIG_IGN, 0);
  // Whichever of these the host (or anyone) sends, the call ends the same
  // way: through the door's own end, which stops its outside program, puts
  // the line back and removes the call's files.
  for (int sig : {SIGHUP, SIGTERM, SIGINT, SIGQUIT}) Install(sig, OnHangup, 0);
  Install(SIGUSR1, OnDump, 0);
  for (int sig : {SIGSEGV, SIGABRT, SIGBUS}) Install(sig, OnFatal, SA_RESETHAND | SA_NODEFER);
}

bool TakeHangupSignal() {
  if (!g_hangup) return false;
  g_hangup = 0;
  return true;
}

bool TakeDumpSignal() {
  if (!g_dump) return false;
  g_dump = 0;
  return true;
}

bool DumpSignalPending() { return g_dump != 0; }

void SetEmergencyRestore(void (*restore)()) { g_restore.store(restore); }

namespace posix {

bool HangupSignalSeen() { return g_hangupSeen != 0; }

void RegisterTermiosRestore(int fd, const struct termios& saved) {
  for (auto& slot : g_termios) {
    if (slot.fd.load() == fd) {
      slot.fd.store(-1);
      slot.tio = saved;
      slot.fd.store(fd);
      return;
    }
  }
  for (auto& slot : g_termios) {
    if (slot.fd.load() == -1) {
      slot.tio = saved;
      slot.fd.store(fd);
      return;
    }
  }
}

void UnregisterTermiosRestore(int fd) {
  for (auto& slot : g_termios)
    if (slot.fd.load() == fd) slot.fd.store(-1);
}

void RunEmergencyRestore() {
  if (g_restoring) return;  // a second fatal signal while restoring
  g_restoring = 1;
  if (void (*restore)() = g_restore.load()) restore();
  for (auto& slot : g_termios) {
    int fd = slot.fd.load();
    if (fd >= 0) tcsetattr(fd, TCSANOW, &slot.tio);
  }
  g_restoring = 0;
}

}  // namespace posix

}  // namespace twk
