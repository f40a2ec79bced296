// Reading the door's text files, and the error every unrecoverable file
// problem is reported with. No dependencies beyond the standard library, so
// the maintenance program links it without the rest of the kit.
#pragma once

#include <cstddef>
#include <stdexcept>
#include <string>
#include <string_view>

namespace twk {

// A failure the program cannot go on from (a missing or unreadable file, a
// bad setting, a drop file that ends early). main prints what() on standard
// error and exits non-zero.
struct FatalError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// The system's text for an error number (errno when none is given), as file
// errors and reports end with it.
std::string ErrnoText();
std::string ErrnoText(int err);

// a-z to A-Z; every other byte (code page 437 letters too) unchanged.
inline constexpr char UpperAsciiChar(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; }
// A-Z to a-z; every other byte unchanged.
inline constexpr char LowerAsciiChar(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }
// The value of a text of 1 to maxDigits decimal digits and nothing else (no
// sign, no blank); false for any other text. maxDigits is at most 18.
bool DigitsValue(std::string_view text, std::size_t maxDigits, long long& value);

// The ANSI (and curses) colour number of each PC colour 0 to 7: the two
// orders swap blue with red and cyan with brown. The order is its own
// inverse, so it also gives the PC colour of an ANSI number.
constexpr unsigned char kPcAnsiColour[8] = {0, 4, 2, 6, 1, 5, 3, 7};

// The text with a-z made A-Z, and with A-Z made a-z.
std::string UpperAscii(std::string s);
std::string LowerAscii(std::string s);

// Reads a text file line by line, in large blocks. A line ends at CR (an LF
// right after it is skipped) or at a lone LF, which is how files written on
// this platform end their lines; byte 26 (Ctrl-Z) ends the file. The last line
// counts even without a line end. Opening fails with FatalError naming the
// path and the reason; a pipe, device or socket at the path is refused ("not
// an ordinary file") without being opened, so it is never waited on. With a piece bound, a line longer than it is given as pieces of that
// many bytes, one per ReadLine (the last holds the rest of the line), so that
// memory stays bounded whatever the file holds.
class TextReader {
 public:
  explicit TextReader(const std::string& path, std::size_t pieceBound = 0);
  ~TextReader();
  TextReader(const TextReader&) = delete;
  TextReader& operator=(const TextReader&) = delete;

  // Next line without its line end; false at the end of the file.
  bool ReadLine(std::string& line);
  // Raw bytes (no line handling, no Ctrl-Z rule); returns how many were read.
  std::size_t ReadRaw(char* buf, std::size_t n);
  const std::string& path() const { return path_; }

 private:
  bool Fill();
  std::string path_;
  int fd_ = -1;
  char* buf_;
  std::size_t pos_ = 0, len_ = 0;
  bool eof_ = false;     // no more bytes from the file
  bool ctrlZ_ = false;   // a byte 26 was met
  bool skipLf_ = false;  // the previous line ended in CR
  std::size_t pieceBound_;
};

// The piece bound of the paged display: a longer line is shown as pieces of
// this size, each paged as a line. No line the search writes is as long.
constexpr std::size_t kDisplayLineBytes = 16384;

// The mode every file is created with: the umask decides who may read it.
constexpr unsigned kFileMode = 0666;

// Creates a new file in dir, named prefix and eight random letters and
// digits, for writing (close-on-exec, O_EXCL, mode kFileMode less the
// umask). Returns the descriptor and sets name; -1 with errno set when none
// can be made.
int CreateUniqueFile(const std::string& dir, const std::string& prefix, std::string& name);
// Writes all n bytes at p to fd; false with why set when the file takes no
// more (a write error, or a full disk).
bool WriteWhole(int fd, const char* p, std::size_t n, std::string& why);
// Writes a whole file through a temporary file in the same directory and a
// rename, so a reader never sees it half written. Throws FatalError.
void WriteFileAtomic(const std::string& path, const std::string& bytes);
// Appends a line (its line end included) to a shared file in one write to a
// descriptor opened with O_APPEND, so lines from several processes never
// interleave, and under an exclusive lock on the file, so that it always ends
// in a whole line: a line written in part (a full disk, a file size limit) is
// cut back at once, and a torn last line left by a process that died
// meanwhile is cut off before the next is appended. Throws FatalError when
// the line cannot be written whole; the file is then as it was.
void AppendFileLine(const std::string& path, const std::string& bytes);
// AppendFileLine for a log kept to a bound: when the file at path already
// holds `bound` bytes or more, it is first renamed to oldPath (replacing the
// file there), under the same lock, and the line begins a new file at path.
// So the two files hold at most twice the bound and one line; a process that
// found the file renamed under it while it waited for the lock looks again.
void AppendBoundedLine(const std::string& path, const std::string& oldPath, long long bound,
                       const std::string& bytes);

// The path as the system resolves it now: a relative one joined to the
// current folder ("./" dropped), an absolute one as it is. File errors name
// files by it, so that the SysOp sees which file was tried.
std::string FullPath(const std::string& path);

// Text for a log or the SysOp's report, safe to write on one line of a
// terminal or a log file: every control byte (below 32, and 127) becomes a
// blank, so that text a caller typed or a file held cannot move a cursor,
// start an escape sequence or break the line. Bytes 128 to 255 are kept.
std::string SanitizeLogText(std::string text);

}  // namespace twk
