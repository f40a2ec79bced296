// Files and folders as every program reaches them: the text library, the
// node-list library, the application and the maintenance program make no
// file system call of their own, only these. Their POSIX side is
// doorkit/posix/posix_fileio.cpp (the library twk_fileio, below the text
// library, so that twk-update links it without the door kit).
//
// A descriptor is the system's open file. Every call that can fail says so
// by its result (-1, false or the empty text) and leaves the system's error
// number in errno, for ErrnoText; a call that a signal interrupts is made
// again.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace twk::file {

// Opening. Every descriptor is closed at exec: a program the door starts
// gets only the descriptors handed to it. A file created is given kFileMode
// (textio.h) less the umask.

// For reading.
int OpenRead(const std::string& path);
// For appending (every write goes to the end, in one piece), and for
// reading as well when `readToo`; created when missing if `create`.
int OpenAppend(const std::string& path, bool readToo, bool create);
// A new file for writing; fails (EEXIST) when anything is at the path.
// With `noFollow` a symbolic link at the path is not followed either.
int CreateNew(const std::string& path, bool noFollow = false);
// For writing from its start: created when missing, emptied when there.
int OpenReplace(const std::string& path);

// Up to n bytes at the descriptor's position: how many were read, 0 at the
// end of the file, -1 on an error.
long long Read(int fd, char* buf, std::size_t n);
// The same at `offset`, without moving the position.
long long ReadAt(int fd, char* buf, std::size_t n, long long offset);
// One write of up to n bytes: how many were written (fewer when the disk or
// a size limit takes no more), -1 on an error.
long long Write(int fd, const char* p, std::size_t n);
// The file's length now, or -1.
long long Size(int fd);
// Cuts the file (or extends it with zeros) to `length` bytes.
bool Truncate(int fd, long long length);
// Closes the descriptor; false when the system reports that data written
// to it may be lost.
bool Close(int fd);

// An exclusive advisory lock on the whole file, shared by every process
// that takes it through this call. Locked: the lock is held. Busy: another
// holds it now (try again later). Unsupported: the file system keeps no
// locks; the caller goes on without one.
enum class LockResult { Locked, Busy, Unsupported };
LockResult TryLock(int fd);
void Unlock(int fd);

// An ordinary file read through windows of it mapped into memory one at a
// time, the previous one let go as the next is taken: the reader scans the
// system's file cache itself, with no copy into a buffer. One set of windows
// at a time in a process (the guard below is process-wide).
class MappedWindows {
 public:
  MappedWindows();
  ~MappedWindows();
  MappedWindows(const MappedWindows&) = delete;
  MappedWindows& operator=(const MappedWindows&) = delete;

  // Takes the open file fd (which stays the caller's to close, after this
  // object is gone) for windows up to its length now. A file cut short
  // while a window is mapped reads as `fill` bytes from the page where it
  // ends to the window's end, so that the reader meets a stop where a read
  // would have found the end. False when fd is no ordinary file or the
  // guard cannot be set: the file is then to be read with Read.
  bool Open(int fd, unsigned char fill);
  // The next window of at most `window` bytes (a multiple of 4096) into p and
  // len; len 0 at the end of the file (its length when opened). False when
  // it cannot be mapped.
  bool Next(std::size_t window, const unsigned char*& p, std::size_t& len);

 private:
  void Unmap();
  int fd_ = -1;
  std::size_t size_ = 0, off_ = 0;
  unsigned char* base_ = nullptr;
  std::size_t len_ = 0;
  bool guarded_ = false;
};

// Paths.

// What is at a path (symbolic links followed): nothing (errno says why),
// an ordinary file, a folder, or something else (a device, a pipe ...).
enum class Kind { None, Ordinary, Folder, Other };
Kind KindOf(const std::string& path);
// True when this process may run the file at path.
bool Executable(const std::string& path);
// True when both paths lead to one and the same file (links and all).
bool SameFile(const std::string& a, const std::string& b);
// True when the open descriptor fd is the file at path now (not one renamed
// or removed since it was opened).
bool IsAt(int fd, const std::string& path);
// Renames, replacing what is at `to` (within one file system, atomically).
bool Rename(const std::string& from, const std::string& to);
// Removes a file (or an empty folder).
bool Remove(const std::string& path);
// The names in a folder, "." and ".." left out, in no particular order;
// false when it cannot be listed.
bool ListFolder(const std::string& dir, std::vector<std::string>& names);

// The process's current folder as an absolute path; empty when it cannot be
// read.
std::string CurrentFolder();
// Makes dir the current folder.
bool EnterFolder(const std::string& dir);

// Odds and ends of making names and waiting.

// n random bytes from the system; false when it has none to give yet.
bool RandomBytes(unsigned char* p, std::size_t n);
// This process's id.
long ProcessId();
// True when a process with this id runs on this machine (this one included;
// one this process may not signal counts as running, and so does an id no
// process can have). A process that has ended but was not yet waited for by
// its parent still counts as running.
bool ProcessRunning(long pid);
// Sleeps about `ms` milliseconds.
void SleepMilliseconds(int ms);

}  // namespace twk::file
