// Drop files: any bytes under the name of each kind. The first input byte
// picks the kind and the spelling of the name, the rest is the file. A file
// with all the lines (or bytes) its kind reads is taken; a shorter one stops
// with a FatalError naming the file; nothing else may happen. A caller
// record that was taken then starts the kit over in-memory doubles (status
// rows, clock, emulation from its fields), as the door would.
#include <cstdint>
#include <string>

#include "doorkit/kit.h"
#include "startup/caller.h"
#include "tests/fuzz/fuzz_common.h"
#include "tests/support/fake_platform.h"

namespace {

using twk::fuzz::Input;
using twk::fuzz::ScratchDir;

struct Kind {
  int kind;
  const char* names[2];  // spellings on disk
  int linesNeeded;       // 0: PCBOARD.SYS, a block of 127 bytes
};

const Kind kKinds[] = {
    {twk::Dorinfo, {"DORINFO1.DEF", "dorinfo7.def"}, 12},
    {twk::DoorSys, {"DOOR.SYS", "door.sys"}, 20},
    {twk::InfoBbs, {"INFO.BBS", "Info.Bbs"}, 9},
    {twk::CallInfo, {"CALLINFO.BBS", "callinfo.bbs"}, 29},
    {twk::SfDoors, {"SFDOORS.DAT", "sfdoors.dat"}, 11},
    {twk::ChainTxt, {"CHAIN.TXT", "chain.txt"}, 32},
    {twk::PcBoardSys, {"PCBOARD.SYS", "pcboard.sys"}, 0},
    {twk::DobbsBat, {"DOBBS.BAT", "dobbs.bat"}, 1},
    {twk::Door32Sys, {"DOOR32.SYS", "door32.sys"}, 11},
};

// The kit started as the door starts it, over doubles, with this caller.
void StartKitFor(const twk::CallerInfo& caller, int multitasker) {
  using namespace twk;
  kit.~KitState();
  new (&kit) KitState();
  kit.console = std::make_unique<testing::FakeConsole>();
  auto clock = std::make_unique<testing::FakeClock>();
  clock->ticks = 100000;
  kit.timer = std::move(clock);
  if (caller.comPort != "0") kit.line = std::make_unique<testing::FakeLine>();
  DoorMessages m = BuildDoorMessages(caller, multitasker);
  DoorSettings s = BuildDoorSettings();
  int16_t commMode = 0, flow = 2, irq = 0;
  try {
    KitStart(m, s, commMode, flow, irq);
    RedrawStatus();
    DoorPrintLine("Hello " + caller.userName);
    CallMonitor(MonitorRedraw);
  } catch (const CallEnded& end) {
    // A drop file may leave no time at all: the call ends at once.
    FUZZ_CHECK(end.exitCode == 0, "a call ends with exit code 0");
  }
  FUZZ_CHECK(kit.cursorRow >= kit.windowTop && kit.cursorRow <= kit.windowBottom, "cursor row");
  FUZZ_CHECK(kit.cursorCol >= kit.windowLeft && kit.cursorCol <= kit.windowRight, "cursor column");
  KitShutdown();
  kit.line.reset();
  kit.console.reset();
  kit.timer.reset();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  Input in(data, size);
  const uint8_t pick = in.Byte();
  const Kind& k = kKinds[pick % (sizeof kKinds / sizeof kKinds[0])];
  const char* name = k.names[(pick >> 4) & 1];
  const std::string content = in.Rest();

  // The kind comes from the upper-cased path, whatever folders lie before
  // the name.
  const std::string upperPath = twk::UpperAscii("/bbs/node 1/" + std::string(name));
  FUZZ_CHECK(twk::RecogniseDropKind(upperPath) == k.kind, upperPath);
  // Any path at all gives a kind or DropUnknown.
  const int anyKind = twk::RecogniseDropKind(twk::UpperAscii(content));
  FUZZ_CHECK(anyKind >= twk::DropUnknown && anyKind <= twk::Door32Sys, "kind in range");

  ScratchDir& dir = ScratchDir::Get();
  dir.Clear();
  dir.Write(name, content);
  const std::string path = dir.File(name);

  bool complete;
  if (k.linesNeeded == 0) {
    complete = content.size() >= 127;
  } else {
    complete = twk::fuzz::ReferenceLines(content).size() >= static_cast<std::size_t>(k.linesNeeded);
  }

  twk::CallerInfo caller;
  bool loaded = false;
  try {
    loaded = twk::LoadCaller(path, caller);
    FUZZ_CHECK(loaded, "an existing file of a known kind is read");
    FUZZ_CHECK(complete, "a short file must be refused: " + path);
  } catch (const twk::FatalError& e) {
    FUZZ_CHECK(!complete, std::string("a complete file was refused: ") + e.what());
    FUZZ_CHECK(std::string(e.what()).find(path) != std::string::npos, "the error names the file");
    return 0;
  }
  FUZZ_CHECK(caller.dropFileKind == k.kind, "kind recorded");
  FUZZ_CHECK(caller.openPath == path, "the file is opened by the path as given");
  StartKitFor(caller, pick % 6);
  return 0;
}
