/*
 * Runs the one global kit over in-memory doubles, from construction to shutdown, and reads back
 * caller output and screen cells. Since that kit is shared, two TestKits must not be alive at
 * once.
 */
#include "tests/support/fake_platform.h"

namespace twk::testing {

TestKit::TestKit(const std::string& graphicsMode, const std::string& comPort,
                 const std::string& minutes, const std::string& userName,
                 const std::function<void(DoorSettings&)>& adjust) {
  // Rebuilt in place, so no field keeps a value from an earlier test.
  kit.~KitState();
  new (&kit) KitState();
  auto c = std::make_unique<FakeConsole>();
  console = c.get();
  kit.console = std::move(c);
  auto t = std::make_unique<FakeClock>();
  clock = t.get();
  clock->ticks = 100000;
  kit.timer = std::move(t);
  if (comPort != "0") {
    auto l = std::make_unique<FakeLine>();
    line = l.get();
    kit.line = std::move(l);
  }
  CallerInfo caller;
  caller.userName = userName;
  caller.baudText = "2400 Baud";
  caller.comPort = comPort;
  caller.graphicsMode = graphicsMode;
  caller.minutesLeft = minutes;
  DoorMessages m = BuildDoorMessages(caller, 0);
  DoorSettings s = BuildDoorSettings();
  // Must come before KitStart, which takes the settings as changed here.
  if (adjust) adjust(s);
  int16_t commMode = 0, flow = 2, irq = 0;
  KitStart(m, s, commMode, flow, irq);
  // Discards start-up output, so the first Sent() holds only what came later.
  if (line) line->TakeOutput();
}

TestKit::~TestKit() { KitShutdown(); }

std::string TestKit::Sent() { return line ? line->TakeOutput() : std::string(); }

std::string TestKit::Row(int row) const {
  std::string s;
  for (int c = 1; c <= 80; ++c) s.push_back(static_cast<char>(kit.screen.at(row, c).ch));
  return s;
}

uint8_t TestKit::Attr(int row, int col) const { return kit.screen.at(row, col).attr; }

bool EndsCall(const std::function<void()>& f) {
  try {
    // Any exception other than CallEnded passes through to the test.
    f();
  } catch (const CallEnded&) {
    return true;
  }
  return false;
}

}  // namespace twk::testing
