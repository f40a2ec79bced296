// The batch runner: the door writes its transfer and copy batch files from
// texts that come from outside (the drop file's port, the result path of
// TWK.CFG, the path the SysOp types) and carries them out itself. Whatever
// those texts hold (blanks, quotes, ;, $(), backquotes), the only program
// ever started is the protocol driver with exactly the argument vector the
// door means, and a COPY line copies exactly the named files.
//
// Input: a mode byte, then texts. Outside programs are never really run:
// the runner's hook records them. COPY lines are checked by parsing only,
// since carrying them out would copy real files to fuzzed paths.
#include <cstdint>
#include <string>
#include <vector>

#include "app/batch.h"
#include "tests/fuzz/fuzz_common.h"

namespace {

using twk::BatchLine;
using twk::fuzz::Input;
using twk::fuzz::ReferenceLines;
using twk::fuzz::ScratchDir;
using twk::fuzz::UpperAz;

// A text the door could put on one batch line: TWK.CFG lines and drop-file
// lines never hold a line end or byte 26.
bool OneLine(const std::string& s) { return s.find_first_of(std::string("\r\n\x1a", 3)) == std::string::npos; }

std::string Show(const std::vector<std::string>& argv) {
  std::string s;
  for (const std::string& a : argv) s += "[" + a + "]";
  return s;
}

struct Recorder {
  std::vector<std::vector<std::string>> runs;
  std::vector<std::string> reports;
  int status = 0;
  twk::BatchHooks Hooks(const std::string& known) {
    twk::BatchHooks h;
    h.knownSource = known;
    h.runExternal = [this](const std::vector<std::string>& argv) {
      runs.push_back(argv);
      return status;
    };
    h.report = [this](const std::string& text) { reports.push_back(text); };
    return h;
  }
};

void TransferBatch(Input& in) {
  const char protocol = "XYZ"[in.Byte() % 3];
  const std::string port = in.Text(32);
  const std::string file = in.Text(200);
  Recorder rec;
  rec.status = in.Byte() % 3;
  if (!OneLine(port) || !OneLine(file)) {
    // Not a text the door can hold (see OneLine); such a batch is not run,
    // since its later lines could be COPY lines of fuzzed paths. Its first
    // line must still never parse as anything but the driver or nothing.
    const std::vector<std::string> lines = ReferenceLines(twk::TransferBatchText(port, protocol, file));
    if (!lines.empty()) {
      const BatchLine b = twk::ParseBatchLine(lines[0], file);
      FUZZ_CHECK(b.kind == BatchLine::External || b.kind == BatchLine::Unknown, "first line [" + lines[0] + "]");
    }
    return;
  }

  ScratchDir& dir = ScratchDir::Get();
  const std::string name = twk::TransferBatchName(protocol);
  dir.Write(name, twk::TransferBatchText(port, protocol, file));
  const int status = twk::RunBatchFile(dir.File(name), rec.Hooks(file));

  // What ran must be the driver with exactly these arguments, or nothing.
  const std::vector<std::string> want = {"dsz", "port", port, "D", twk::ProtocolWord(protocol), file};
  for (const auto& argv : rec.runs) FUZZ_CHECK(argv == want, "ran " + Show(argv) + ", meant " + Show(want));
  FUZZ_CHECK(rec.runs.size() <= 1, "one transfer batch starts one program");
  // The door starts a transfer only for a port whose number is not 0, so the
  // port text is never empty there; such a batch must run its transfer.
  if (!port.empty())
    FUZZ_CHECK(rec.runs.size() == 1, "the transfer did not run for port [" + port + "] file [" + file + "]");
  FUZZ_CHECK(status == (rec.runs.empty() ? 0 : rec.status), "status of the last program");
}

void CopyBatch(Input& in) {
  const std::string source = in.Text(200);
  const std::string dest = in.Text(200);
  const std::vector<std::string> lines = ReferenceLines(twk::CopyBatchText(source, dest));
  if (!OneLine(source) || !OneLine(dest)) return;
  FUZZ_CHECK(lines.size() == 2, "two lines");
  FUZZ_CHECK(twk::ParseBatchLine(lines[0], source).kind == BatchLine::EchoOff, "@ECHO OFF");
  const BatchLine copy = twk::ParseBatchLine(lines[1], source);
  if (source.empty()) {
    // The door always has a result path; an empty one copies nothing.
    FUZZ_CHECK(copy.kind != BatchLine::External, "no program from a COPY line");
    return;
  }
  FUZZ_CHECK(copy.kind == BatchLine::Copy, "COPY line of [" + source + "] [" + dest + "]");
  FUZZ_CHECK(copy.args.size() == 2 && copy.args[0] == source && copy.args[1] == dest,
             "copies " + Show(copy.args) + ", meant [" + source + "][" + dest + "]");
}

// Any batch text at all: every program started is the driver, its vector
// is the parse of one of the file's lines, and those words stand in the
// line exactly as parsed.
void AnyBatch(Input& in) {
  const std::string known = in.Text(64);
  std::string text = in.Rest();
  const std::vector<std::string> lines = ReferenceLines(text);
  std::vector<std::vector<std::string>> parsed;
  std::string safe;  // the text without its COPY lines
  for (const std::string& line : lines) {
    const BatchLine b = twk::ParseBatchLine(line, known);
    switch (b.kind) {
      case BatchLine::External:
        FUZZ_CHECK(b.args.size() == 6 && b.args[0] == "dsz", "driver vector " + Show(b.args));
        FUZZ_CHECK(b.args[4] == "sx" || b.args[4] == "sb" || b.args[4] == "sz", "protocol word");
        FUZZ_CHECK(UpperAz(line) == UpperAz("dsz port " + b.args[2] + " D " + b.args[4] + " " + b.args[5]),
                   "the vector is the line [" + line + "]");
        parsed.push_back(b.args);
        break;
      case BatchLine::Copy:
        FUZZ_CHECK(b.args.size() == 2 && !b.args[0].empty(), "copy has a source");
        FUZZ_CHECK(UpperAz(line) == UpperAz("COPY " + b.args[0] + " " + b.args[1]) ||
                       (b.args[1].empty() && UpperAz(line) == UpperAz("COPY " + b.args[0])),
                   "the copy is the line [" + line + "]");
        continue;  // never carried out here
      case BatchLine::IfErrorLevelExit:
        FUZZ_CHECK(b.level >= 0 && b.level <= 999, "error level");
        break;
      default:
        FUZZ_CHECK(b.args.empty(), "no arguments for other lines");
        break;
    }
    safe += line + "\r\n";
  }
  ScratchDir& dir = ScratchDir::Get();
  dir.Write("ANY.BAT", safe);
  Recorder rec;
  rec.status = static_cast<int>(text.size() % 2);
  twk::RunBatchFile(dir.File("ANY.BAT"), rec.Hooks(known));
  for (const auto& argv : rec.runs) {
    bool fromLine = false;
    for (const auto& p : parsed) fromLine = fromLine || p == argv;
    FUZZ_CHECK(fromLine, "ran " + Show(argv) + ", which no line says");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  Input in(data, size);
  switch (in.Byte() % 3) {
    case 0: TransferBatch(in); break;
    case 1: CopyBatch(in); break;
    default: AnyBatch(in); break;
  }
  return 0;
}
