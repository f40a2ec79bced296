// In-memory doubles of the platform for unit tests: a caller line whose input
// the test feeds and whose carrier it can drop, a console with a scripted key
// queue, and a clock the test moves (sleeping advances it).
#pragma once

#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "doorkit/kit_internal.h"
#include "startup/caller.h"

namespace twk::testing {

class FakeLine : public CallerLine {
 public:
  std::deque<uint8_t> input;
  std::string output;
  bool carrierLost = false;
  std::vector<bool> dtrChanges;
  int releases = 0, reclaims = 0;
  bool closed = false;

  // Bytes that have reached the line but not yet been read from it (the
  // kernel's side of a real line): a look (CharWaiting) takes them into
  // `input`, as a read would; `looks` counts those reads.
  std::deque<uint8_t> arriving;
  long looks = 0;

  // The writes the line makes, as the real one makes them: Send holds the
  // bytes back (`held`), Flush writes what is held in one write, and so does
  // a Send that fills the buffer. `writes` counts the writes; at every byte
  // read, `writesBeforeRead` gets the number made since the byte before it
  // (since the start for the first). `heldAtHandOver` counts the hand-overs
  // (Release, SetDtr(false), Close) made with bytes still held.
  static constexpr std::size_t kBuffer = 4096;
  std::string held;
  long writes = 0;
  std::vector<long> writesBeforeRead;
  long writesAtLastRead = 0;
  int heldAtHandOver = 0;

  void Feed(const std::string& bytes) { input.insert(input.end(), bytes.begin(), bytes.end()); }
  void Arrive(const std::string& bytes) { arriving.insert(arriving.end(), bytes.begin(), bytes.end()); }
  std::string TakeOutput() {
    std::string s;
    s.swap(output);
    return s;
  }

  void PurgeInput() override { input.clear(); }
  bool CharWaiting() override {
    if (input.empty()) {
      ++looks;
      input.insert(input.end(), arriving.begin(), arriving.end());
      arriving.clear();
    }
    return !input.empty();
  }
  bool InputBuffered() override { return !input.empty(); }
  uint8_t ReadChar() override {
    if (input.empty()) return 0;
    uint8_t c = input.front();
    input.pop_front();
    writesBeforeRead.push_back(writes - writesAtLastRead);
    writesAtLastRead = writes;
    return c;
  }
  bool CarrierLost() override { return carrierLost; }
  void SetDtr(bool on) override {
    if (!on) NoteHandOver();
    dtrChanges.push_back(on);
  }
  void Send(std::string_view bytes) override {
    if (carrierLost) return;
    output.append(bytes);
    held.append(bytes);
    if (held.size() >= kBuffer) Flush();
  }
  void Flush() override {
    if (held.empty()) return;
    ++writes;
    held.clear();
  }
  void Release() override {
    NoteHandOver();
    ++releases;
  }
  void Reclaim() override { ++reclaims; }
  void GiveUp() override { carrierLost = true; }
  int PollFd() const override { return -1; }
  std::string ChildLineSpec() const override { return "stdio"; }
  void Close() override {
    NoteHandOver();
    closed = true;
  }

 private:
  void NoteHandOver() {
    if (!held.empty()) ++heldAtHandOver;
  }

 public:
};

class FakeConsole : public Console {
 public:
  std::deque<LocalKey> keys;
  bool present = true;
  int shows = 0;
  std::vector<std::vector<std::string>> interactiveRuns;

  void Key(uint8_t ch) { keys.push_back(LocalKey{ch, 0, false}); }
  void Alt(uint8_t scan) { keys.push_back(LocalKey{0, scan, true}); }
  void Extended(uint8_t scan) { keys.push_back(LocalKey{0, scan, false}); }

  bool Present() const override { return present; }
  void Show(const ScreenBuffer&, int, int) override { ++shows; }
  // Runs before every look for a key: a test can make a key (or anything
  // else) happen at the moment it wants.
  std::function<void()> beforeRead;

  bool ReadKey(LocalKey& key) override {
    if (beforeRead) beforeRead();
    if (keys.empty()) return false;
    key = keys.front();
    keys.pop_front();
    return true;
  }
  int PollFd() const override { return -1; }
  // Runs as the interactive program starts (what the line holds then, say).
  std::function<void()> onInteractive;
  int RunInteractive(const std::vector<std::string>& argv) override {
    if (onInteractive) onInteractive();
    interactiveRuns.push_back(argv);
    return 0;
  }
  void Close() override {}
};

// A clock that moves only when told to, or when the kit sleeps. `onSleep`
// lets a test script what happens while the door waits (a key arrives, the
// carrier drops) at a given tick.
class FakeClock : public Clock {
 public:
  uint32_t ticks = 0;
  long sleeps = 0;
  std::function<void(uint32_t)> onSleep;

  uint32_t TickCount() override { return ticks; }
  void Sleep(int n, int, int) override {
    ++sleeps;
    ticks += static_cast<uint32_t>(n > 0 ? n : 0);
    if (ticks >= static_cast<uint32_t>(kTicksPerDay)) ticks -= kTicksPerDay;  // the tick source's day
    if (onSleep) onSleep(ticks);
  }
};

// A kit started as the door program starts it, over the doubles. The
// pointers stay owned by the kit.
struct TestKit {
  FakeLine* line = nullptr;       // null in local mode
  FakeConsole* console = nullptr;
  FakeClock* clock = nullptr;

  // graphicsMode "0", "1" or "2"; comPort "0" for local mode.
  explicit TestKit(const std::string& graphicsMode = "1", const std::string& comPort = "1",
                   const std::string& minutes = "30", const std::string& userName = "Test Caller",
                   const std::function<void(DoorSettings&)>& adjust = {});
  ~TestKit();
  // Everything the caller was sent since the last call.
  std::string Sent();
  // One row of the local screen as text (code page 437 bytes).
  std::string Row(int row) const;
  uint8_t Attr(int row, int col) const;
};

// Runs f, expecting the call to end; returns true when it did.
bool EndsCall(const std::function<void()>& f);

}  // namespace twk::testing
