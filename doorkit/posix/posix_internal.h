// Pieces of the POSIX platform layer that are shared between its source files
// and reached by the unit tests: the console's key table and the
// signal-side helpers.
#pragma once

#include <termios.h>
#include <time.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "doorkit/platform.h"

namespace twk::posix {

// ---------------------------------------------------------------------------
// Console keys.

// Maps one ncurses key code (a KEY_* value from wget_wch's KEY_CODE_YES
// result) to the PC key: ch 0 and the scan code. `alt` asks for the key's
// Alt form (ESC before it). False for keys the door has no code for.
bool MapCursesKey(int code, bool alt, LocalKey& key);
// Keys with modifiers that ncurses knows only by their terminfo name
// ("kUP3" Alt-Up, "kLFT5" Ctrl-Left): their PC codes.
bool MapCursesKeyName(const std::string& name, LocalKey& key);
// Maps a character typed with Alt held (ESC prefix or meta bit) to its Alt
// scan code (Alt-X gives 45). False for characters without one.
bool MapAltChar(char32_t ch, LocalKey& key);

// ---------------------------------------------------------------------------
// Signals.

// True once a signal that ends the call (SIGHUP, SIGTERM, SIGINT, SIGQUIT)
// has arrived during this run (not cleared by TakeHangupSignal): output waits
// give up when the host has ended the call.
bool HangupSignalSeen();
// In a child between fork and exec: every descriptor from 3 up is closed
// at exec except those kept, whatever flags they were opened with (a host
// may leave descriptors of its own open to the door). Async-signal-safe.
void CloseOthersAtExec(const std::vector<int>& keepFds);
// Terminal settings restored, async-signal-safely, when a fatal signal
// arrives. Up to four descriptors; registering the same fd again replaces.
void RegisterTermiosRestore(int fd, const struct termios& saved);
void UnregisterTermiosRestore(int fd);
// Runs the emergency restore now (the registered callback and the saved
// terminal settings). Async-signal-safe as long as the callback is.
void RunEmergencyRestore();

// ---------------------------------------------------------------------------
// The SysOp's reports.

// Remembers the file behind `fd` (its device and inode) as the caller's
// line, so that ReportToSysop keeps the SysOp's details off it even after
// the line was closed. Called by OpenCallerLine for each descriptor it uses.
void NoteCallerLine(int fd);
// True when standard error is one of the noted lines; before any line was
// noted, when it is what `lineSetting` (the TWK_LINE value) names: standard
// input or output for "stdio", descriptor N for "fd:N" and "telnet:fd:N".
bool StderrIsCallerLine(const std::string& lineSetting);

// ---------------------------------------------------------------------------
// Caller line tuning.

// Milliseconds without any output progress after which the line gives up on
// a caller who stopped reading (drops the output, marks the carrier lost).
extern int g_lineStallMs;

// ---------------------------------------------------------------------------
// The clock.

// Reads a clock of the system as clock_gettime does; tests pass their own.
using ClockReader = int (*)(clockid_t, struct timespec*);
// The tick source over the given reader (the monotonic clock is the one read).
std::unique_ptr<Clock> MakeSystemClock(ClockReader read);
// Ticks (18.2 a second) into the tick source's day for a monotonic time.
uint32_t TicksOfDay(int64_t seconds, long nanoseconds);

}  // namespace twk::posix
