// The transfer and copy batch files: their texts, and the small interpreter
// that carries them out. The door writes these files itself and runs them
// here, line by line, never through a shell; it knows only the lines it
// writes.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace twk {

// "XXFER.BAT", "YXFER.BAT" or "ZXFER.BAT" for protocol 'X', 'Y' or 'Z'.
std::string TransferBatchName(char protocol);
// The protocol word of the driver's command line: "sx", "sb" or "sz".
std::string ProtocolWord(char protocol);
// Writes a batch file of this call's own, byte for byte: `name` with the
// process id (and a count, when that is taken) before its extension, so
// "ZXFER.BAT" becomes "ZXFER-4711.BAT". Each name is made with O_EXCL, so
// no other node's file (nor a link planted in its place) is ever written
// over or read instead. The file is a call file: removed at the call's end
// if not before. The call keeps it open with a lock on it until
// RemoveCallBatchFile (or the call's end). Returns its name; throws
// FatalError when it cannot be made.
std::string CreateCallBatchFile(const std::string& name, const std::string& text);
// Removes a file CreateCallBatchFile made, as RemoveCallFile does, and lets
// go of its lock.
bool RemoveCallBatchFile(const std::string& path);
// The process id in the name of a batch file CreateCallBatchFile made of a
// transfer (XXFER, YXFER, ZXFER) or a copy (COPYFILE), such as
// "ZXFER-4711.BAT" or "COPYFILE-4711-2.BAT"; 0 for any other name.
long BatchFileProcess(const std::string& name);
// The names among `names` of batch files of calls whose process no longer
// runs (`running` says whether one does): a call ended by SIGKILL, or by a
// crash, could not remove them itself.
std::vector<std::string> LeftBatchFiles(const std::vector<std::string>& names,
                                        const std::function<bool(long)>& running);
// At the start of a call, in the home folder: removes the batch files other
// calls left (LeftBatchFiles over this machine's processes) whose lock no
// one holds, each noted in the system log. A file of a call still running
// (here, or on another machine whose calls share the folder) is never
// touched.
void RemoveLeftBatchFiles();
// "dsz port <comPort> D sz <file>\r\nif errorlevel 1 exit\r\n".
std::string TransferBatchText(const std::string& comPort, char protocol, const std::string& file);
// "@ECHO OFF\r\nCOPY <source> <dest>\r\n".
std::string CopyBatchText(const std::string& source, const std::string& dest);

// One line as the interpreter understands it.
struct BatchLine {
  enum Kind { Empty, EchoOff, Copy, IfErrorLevelExit, External, Unknown };
  Kind kind = Empty;
  // Copy: {source, destination}. External: the argument vector.
  std::vector<std::string> args;
  int level = 0;  // IfErrorLevelExit: the level tested
};

// knownSource is the file the door wrote into its lines (the result file).
// A COPY line that starts with it and a blank copies exactly that file to the
// rest of the line, blanks and all; otherwise the line splits at its first
// blank. "dsz port N D sx|sb|sz FILE" gives {dsz, port, N, D, sx, FILE}: a
// line that ends in " D sx " + knownSource has N = everything before that
// (blanks and all), otherwise N is one word and FILE the whole rest.
BatchLine ParseBatchLine(const std::string& line, const std::string& knownSource);

struct BatchHooks {
  std::string knownSource;
  // Runs an outside program (argv[0] is "dsz" as written); returns its status.
  std::function<int(const std::vector<std::string>&)> runExternal;
  // Shows an error line (a line not understood, a failed copy).
  std::function<void(const std::string&)> report;
};

// Carries out the batch file at path; returns the exit status of the last
// outside program (0 when none ran). Stops at "if errorlevel N exit" when that
// status is N or more. A batch file that cannot be read is reported.
int RunBatchFile(const std::string& path, const BatchHooks& hooks);

// Copies a file in-process. An empty destination means the current
// directory; a destination that is a directory receives the file under its
// own name. Refuses to copy a file onto itself. On failure returns false and
// says why in error.
bool CopyFileTo(const std::string& source, const std::string& dest, std::string& error);

// The protocol driver: "dsz" beside the running program, else in
// ../libexec/tarnwick from its folder (the installed layout), else the first
// on PATH, else the bare name.
std::string FindDsz();

}  // namespace twk
