// Showing files to the caller: the raw logo display, the paged text display
// with its More prompt, and the prompt-and-answer engine they share.
#include <algorithm>
#include <functional>
#include <string>

#include "doorkit/kit_internal.h"

namespace twk {

namespace {

// The raw display's block.
constexpr std::size_t kRawBlock = 12;

struct Display {
  int16_t& mode;
  std::string& keys;
  bool stop = false;
  std::string lastKey;

  void PauseDisplay() {
    int32_t start = IdleUnitNow();
    FlushInput();
    for (;;) {
      if (KeyWaiting() != 0) break;
      int32_t passed = IdleUnitNow() - start;
      if (passed < 0) passed += IdleUnitsPerDay;
      if (passed >= kit.settings[set::textPauseSeconds]) break;
      IdleWait();
    }
    FlushInput();
  }

  // Runs only when a key is waiting.
  void KeyStep() {
    std::string k = UpperAscii(WaitKey());
    lastKey = k;
    bool fileMode = mode == show::RawStoppable || mode == show::RawPauseOnly;
    if (k == kit.messages[msg::pauseKey] && fileMode) {
      PauseDisplay();
      return;
    }
    if (k == kit.messages[msg::stopKey] && mode == show::RawStoppable) stop = true;
    if (fileMode) return;
    if (keys.find(k) != std::string::npos) {
      stop = true;
      keys = k;
    }
  }
};

// The paged display's lines, from next (a line without its end, false at
// the end), with the More prompt after every page. The mode of d is one of
// the raw ones, so that the stop and pause keys act between lines. With a
// stripper, each line goes without its escape sequences.
void PageLines(Display& d, const std::function<bool(std::string&)>& next, bool dataLines,
               EscapeStripper* stripper = nullptr) {
  std::string line;
  int lineCounter = 2;
  MonitorRun run;  // the lines of a page, many to a tick
  // Lines are gathered as the raw display gathers its blocks.
  const bool gather = kit.terminal != TerminalVt;
  std::string gathered;
  while (!d.stop && next(line)) {
    ++lineCounter;
    if (lineCounter == kit.textRows) {
      ShowBoth(gathered);
      gathered.clear();
      lineCounter = 1;
      std::string answer;
      AskKey(kit.messages[msg::morePrompt], kit.messages[msg::yesKey] + kit.messages[msg::noKey] + "\r", answer);
      if (answer != "\r") DoorPrint(UpperAscii(answer));
      DoorEraseMore();
      if (answer == kit.messages[msg::noKey]) return;
      run = MonitorRun{};
    }
    if (dataLines) MakeDataText(line);
    if (stripper) stripper->Strip(line);
    gathered += line;
    gathered += "\r\n";
    if (gather && QuietInRun(run)) continue;
    DoorPrintInRun(gathered, run);
    gathered.clear();
    if (KeyWaiting() != 0) {
      d.KeyStep();
      run = MonitorRun{};
    }
  }
  ShowBoth(gathered);
}

}  // namespace

void ShowText(const std::string& t, int16_t& mode, std::string& keys, bool dataLines) {
  keys = UpperAscii(keys);
  CallMonitor(MonitorCheck);
  Display d{mode, keys, false, std::string()};

  if (mode == show::Prompt) {
    for (std::size_t i = 0; i < t.size(); i += 12) DoorPrint(t.substr(i, 12));
    if (keys != d.lastKey) {
      while (!d.stop) {
        WaitForInput();
        d.KeyStep();
      }
    }
    return;
  }

  if (mode < show::RawStoppable || mode > show::PagedPauseOnly) return;
  if (FileExists(t) == 0) {
    FileNotFound();
    return;
  }
  const bool stoppable = mode == show::RawStoppable || mode == show::PagedStoppable;
  DoorPrintLine(kit.messages[stoppable ? msg::stopPausePrompt : msg::pausePrompt]);
  // A plain-text caller's terminal reads no escape sequences: the SysOp's
  // file goes without them (a data file has none left to take out).
  const bool strip = kit.emulation == EmulationAscii && !dataLines;
  EscapeStripper stripper;

  if (mode == show::RawStoppable || mode == show::RawPauseOnly) {
    TextReader file(t);
    // The file is read a whole number of blocks at a time and shown a block
    // at a time. Blocks after which the monitor and the key look would have
    // nothing to do are gathered and shown together (the vt profile's
    // translation is left to see every block); a block after which they
    // would act is printed with those gathered before it, and looked after
    // as ever.
    char chunk[kRawBlock * 341];
    MonitorRun run;  // many blocks go out in a tick
    const bool gather = kit.terminal != TerminalVt;
    std::string text;
    while (!d.stop) {
      const std::size_t got = file.ReadRaw(chunk, sizeof chunk);
      if (got == 0) break;
      std::size_t from = 0;  // the first byte of the chunk not yet shown
      for (std::size_t end = 0; end < got && !d.stop;) {
        end = std::min(end + kRawBlock, got);
        if (gather && QuietInRun(run)) continue;
        text.assign(chunk + from, end - from);
        from = end;
        if (strip) stripper.Strip(text);
        DoorPrintInRun(text, run);
        if (KeyWaiting() != 0) {
          d.KeyStep();
          run = MonitorRun{};
        }
      }
      if (from < got && !d.stop) {
        text.assign(chunk + from, got - from);
        if (strip) stripper.Strip(text);
        ShowBoth(text);
      }
    }
    return;
  }

  mode = stoppable ? show::RawStoppable : show::RawPauseOnly;
  TextReader file(t, kDisplayLineBytes);  // a line at most a bounded piece at a time
  PageLines(d, [&file](std::string& line) { return file.ReadLine(line); }, dataLines, strip ? &stripper : nullptr);
}

void ShowFile(const std::string& name, int pauseOnly) {
  int16_t mode = pauseOnly == 1 ? show::RawPauseOnly : show::RawStoppable;
  std::string keys;
  ShowText(FileForCaller(name), mode, keys);
}

void ShowFilePaged(const std::string& name, int pauseOnly) {
  int16_t mode = pauseOnly != 0 ? show::PagedPauseOnly : show::PagedStoppable;
  std::string keys;
  ShowText(FileForCaller(name), mode, keys);
}

void ShowDataFilePaged(const std::string& name, int pauseOnly) {
  int16_t mode = pauseOnly != 0 ? show::PagedPauseOnly : show::PagedStoppable;
  std::string keys;
  ShowText(name, mode, keys, true);
}

void ShowDataLinesPaged(const std::function<bool(std::string&)>& next, int pauseOnly) {
  int16_t mode = pauseOnly != 0 ? show::RawPauseOnly : show::RawStoppable;
  std::string keys;
  CallMonitor(MonitorCheck);
  Display d{mode, keys, false, std::string()};
  DoorPrintLine(kit.messages[pauseOnly != 0 ? msg::pausePrompt : msg::stopPausePrompt]);
  PageLines(d, next, true);
}

void AskKey(const std::string& prompt, const std::string& keys, std::string& answer) {
  int16_t mode = show::Prompt;
  std::string k = keys;
  ShowText(prompt, mode, k);
  answer = k;
}

void FileNotFound() {
  DoorPrintLine(kit.messages[msg::dataFileNotFound]);
  WaitTicks(kit.settings[set::missingFilePauseTicks]);
}

void FlushInput() {
  if (kit.localOnly == 0 && kit.line) kit.line->PurgeInput();
  while (!LocalKeyText().empty()) {
  }
}

}  // namespace twk
