// The node-list library: TWK.CFG, the node-list finder, the line counter, the
// TWK.DAT and TWK.LOG formats, and the search with its result formats. Used by
// the door and by the maintenance program; it knows nothing of the caller.
#pragma once


#include <cstdint>
#include <ctime>
#include <functional>
#include <memory>
#include <utility>
#include <string>
#include <string_view>
#include <vector>

#include "app/nodelist/address.h"
#include "doorkit/textio.h"

namespace twk {

struct Config {
  std::string nodeListDir;     // line 1
  std::string resultFilePath;  // line 2
  std::string homeDir;         // line 3
  std::string bbsName;         // line 5 (empty when only three lines are read)
};

// Reads `linesNeeded` lines (5 for the door, 3 for the maintenance program) of
// the file at path. Throws FatalError naming the file when it is missing or
// shorter.
Config ReadConfig(const std::string& path, int linesNeeded);

// Joins a directory and a name with "/" (a name that is already absolute is
// returned as it is).
std::string JoinPath(const std::string& dir, const std::string& name);

// The newest node list in dir: the file named as NodeListName says (any
// letter case), a "." and a day of the year as three digits (001 to 366),
// with the greatest day, the first by name on equal days; the path as the
// file is named on disk. Any other name (an archive such as NODELIST.Z58,
// NODELIST.ZIP, no extension) is no list. Days that span more than 182 have
// crossed the new year: the days more than 182 below the largest are the new
// year's and newer than all the others (NODELIST.002 over NODELIST.365).
// Throws FatalError when dir cannot be read or holds no such file.
std::string NodeListScan(const std::string& dir);
// The same for the list named stem (upper case) instead of NODELIST.
std::string NodeListScan(const std::string& dir, const std::string& stem);
// stem.Xnn (any letter case) with X a letter and nn two digits: an archive
// of the list or diff named stem (upper case), NODELIST.Z58 say, which only
// the intake of twk-update (--incoming) unpacks.
bool IsArchiveName(const std::string& name, const std::string& stem);
// The names in dir that IsArchiveName takes for stem, sorted; none when dir
// cannot be listed.
std::vector<std::string> ArchivesIn(const std::string& dir, const std::string& stem);
// The name of the network's list: TWK_NODELIST_NAME in upper case, NODELIST
// when it is not set or empty. Throws FatalError when it is no plain name.
std::string NodeListName();
// The name of the network's weekly diffs: TWK_NODEDIFF_NAME, NODEDIFF when
// unset, by the same rules.
std::string NodeDiffName();

// The numeric value of a text (TWK.DAT's count): leading blanks skipped, an
// optional sign, digits; no number gives 0.
long long ExtensionValue(const std::string& ext);

// Counts the lines of a text file (CR, CR LF or LF end a line; a last line
// without an end counts; byte 26 ends the file). perLine, when given, is called
// after each line with the count so far. The file is read in blocks of
// blockSize bytes (tests pass small ones); 0 means the default, 256 KiB:
// measured on a cached list of 1.5 million lines, a count took 17 ms with it
// against 19 ms with 64 KiB and 22 ms with 16 KiB (fewer reads, and a block
// still in the processor's cache when it is counted).
constexpr std::size_t kScanBlockSize = 256 * 1024;
long long CountLines(const std::string& path, const std::function<void(long long)>& perLine = {},
                     std::size_t blockSize = kScanBlockSize);
// Counts as CountLines does without perLine, and calls afterBlock with the
// count so far after each block read: a running display that shows the count
// now and then need not pay for a call per line.
long long CountLinesByBlock(const std::string& path, const std::function<void(long long)>& afterBlock,
                            std::size_t blockSize = kScanBlockSize);

// The banner the door and the maintenance program show while they count.
constexpr char kCounterBanner[] = " ...Please Wait Updating Counter... ";

// The line ends (CR, LF, CR LF) in p[0..n), which starts at a line start.
std::size_t CountLineEnds(const unsigned char* p, std::size_t n);

// The number form of the files and counters: one blank before the digits of
// zero and positive values, "-" before those of negative ones (" 12", "-3").
std::string SignedNumberText(long long n);

// TWK.DAT: " 345\r\n".
std::string DatText(long long lineCount);
// Writes TWK.DAT in homeDir through a temporary file and a rename.
void WriteDat(const std::string& homeDir, long long lineCount);
// Reads the first number of TWK.DAT; false when the file cannot be read or
// holds no number.
bool ReadDat(const std::string& homeDir, long long& lineCount);
// The same for a count file of any name (TWK.DAT's form) at path.
bool ReadCountFile(const std::string& path, long long& lineCount);

// TWK.LOG lines, CR LF included. `when` is the local time to stamp.
std::string CounterLogLine(std::time_t when);
std::string SearchLogLine(const std::string& userName, long long matches, std::time_t when);
// Appends one line to TWK.LOG in homeDir with a single write.
void AppendLog(const std::string& homeDir, const std::string& line);
// Records a finished count: TWK.DAT first, then the counter line stamped
// `when`, so the log never claims an update whose TWK.DAT write failed.
void RecordLineCount(const std::string& homeDir, long long lineCount, std::time_t when);

// Tab stop of the result formats: pads `out` (whose current line holds
// lineLen characters) to column col, or ends the line and indents the next.
void TabTo(std::string& out, std::size_t& lineLen, int col);

class RunAddresses;

struct NodeFields {
  std::string_view keyword, node, system, location, sysop, phone, baud, flags;
};
// Cuts a node-list line at its first seven commas; missing fields are empty.
NodeFields SplitNodeLine(std::string_view line);

// Appends one entry in format '1', '2', '3' or '4' to out; any other choice
// throws std::invalid_argument. Format '4', "Address Output", takes the
// entry's address text, a comma and the node-list line (FormatAddressEntryTo
// gives its layout).
void FormatEntry(std::string& out, std::string_view line, char choice);
// The same entry written at d, which has room for MaxEntrySize(line.size())
// bytes (MaxAddressEntrySize(line.size()) and kAddressEntryScratch more for
// choice '4'); returns the end of what was written. choice must be '1' to
// '4'.
char* FormatEntryTo(char* d, std::string_view line, char choice);
// An entry holds the line's fields, at most four gaps of 2 + 65 bytes (two
// per result line in format 2) and the line ends.
constexpr std::size_t MaxEntrySize(std::size_t lineSize) { return lineSize + 4 * (2 + 65) + 2; }
// Writes "zone:net/node" at d (at most 17 bytes for numbers up to 65535);
// returns its end.
constexpr std::size_t kMaxAddressText = 17;
char* PutAddress(char* d, const NodeAddress& a);

// How the address output shows a node's internet connections (FTS-5001
// flags): one group for each host and port, its protocols joined by commas,
// then the host and, when it is not the protocols' default, ":port"
// ("binkp,telnet bbs.example.org", "telnet bbs.example.org:2323"). The
// protocols are IBN (binkp, port 24554), ITN (telnet, 23), IFC (ifcico,
// 60179), IVM (vmodem, 3141) and IFT (ftp, 21), each as FLAG, FLAG:port,
// FLAG:host or FLAG:host:port (the host a name, an IPv4 address or an
// address in brackets, "[...]" and all of the value when the "]" is missing;
// an address of several colons without brackets is all host). A flag without a host takes the host of the first INA:host flag,
// with none the system name when it reads as a host name (letters, digits,
// '-' and '.', with a dot), with none again the group is the protocols and
// " port N" when the port is not the default. Flag names in upper case,
// as FTS-5001 writes them; at most kMaxInternetGroups groups, in the order of their first flag
// (the first 16 protocol flags are read).
constexpr std::size_t kMaxInternetGroups = 4;
std::vector<std::string> InternetReach(std::string_view flags, std::string_view systemName);

// Format 4 of the line at address a (none: the address column stays
// blank), written at d, which has room for MaxAddressEntrySize(line.size())
// + kAddressEntryScratch bytes; returns its end. The entry:
//   line 1: the address from column 1, the system name at column 16, then
//           the reach pieces from column 50: the phone number, unless the
//           node has internet groups and its phone is unpublished (empty,
//           "-Unpublished-" or noughts and dashes alone), then the internet
//           groups (InternetReach);
//   line 2: (when there is anything for it) the place at column 16, the
//           SysOp at column 50, then the reach pieces line 1 had no room
//           for; the SysOp follows the place after one blank instead when
//           that leaves room for more of them and so saves a line.
// A piece goes to its column when the line has not reached it and the piece
// ends by column 79 there, else one blank after what is before it; on line
// 2 and after, a piece that does not end by column 79 either way starts a
// new line, at its column (16 for a reach piece) when it fits there, else at
// column 2. The first
// line's reach pieces stop at the first that does not fit there. Fields are
// copied as the line has them, never cut; no line ends in blanks. With real
// widths (addresses to 14, system names to 43, places to 33, SysOps to 25,
// phones to 19 characters) every entry takes two lines of at most 79.
// kAddressEntryScratch is room the callers keep past the entry's end.
constexpr std::size_t kAddressEntryScratch = 64;
constexpr std::size_t MaxAddressEntrySize(std::size_t lineSize) { return kMaxAddressText + 9 * lineSize + 1024; }
char* FormatAddressEntryTo(char* d, const NodeAddress* a, std::string_view line);
// The same for a line cut into its fields already (f = SplitNodeLine(line)).
// With nodeAsWritten, f.node holds a's node in its shortest form (one to
// five digits, no leading zero), and the digits are copied from there.
char* FormatAddressEntryTo(char* d, const NodeAddress* a, std::string_view line, const NodeFields& f,
                           bool nodeAsWritten);

// The most of one node-list line that the search looks at: a longer line is
// matched and written up to this many bytes, the rest of it is skipped to its
// line end, and it still counts as one line. Node lists are meant to have
// lines of at most 1,024 bytes and real ones stay under 200.
constexpr std::size_t kLineBound = 8192;

// One pass over the node list for the search. upperNeedle is the search text
// in upper case (a-z folded). totalLines comes from TWK.DAT and drives the
// progress bar: onCell(n, percent) is called for cells n = 0..49 when the line
// counter reaches each threshold. onMatch is called for every matching
// non-comment line, in order (a line's cell comes before its match), with at
// most kLineBound bytes of it. onLongLine is called once, with the line's
// number (counted from 1), for the first line longer than kLineBound.
// afterBlock is called after every block read, so that the caller can look
// at the call now and then, whatever the list holds. Returns the number of
// matches. The file is read in blocks of blockSize bytes; a line that
// straddles blocks is carried over, at most kLineBound bytes of it, so memory
// stays at one block and one bound, and the cost is linear in the file's size.
// onRun, when set, is given every run of whole lines the scan reads (and
// the list's last line, which may have no line end), in order, before the
// matches in it: each match's line lies in the last run given (the address
// output finds the list's structure lines there).
// onZoneStart, when set, is given the start (an offset in the last run given
// to onRun) of every line of the run that begins with Z or z, in order, each
// before the match of any line from there on: the text search finds them in
// the same pass as the text.
// onAddressMatch is what AddressScan calls in place of onMatch.
// linesBefore: where a search of several lists in one bar stands when this
// list starts (the lines of the lists before it; totalLines is all of
// theirs): the bar goes on from there.
struct ScanCallbacks {
  std::function<void(int cell, int percent)> onCell;
  std::function<void(std::string_view line)> onMatch;
  std::function<void(long long line)> onLongLine;
  std::function<void()> afterBlock;
  std::function<void(std::string_view lines)> onRun;
  std::function<void(std::size_t at)> onZoneStart;
  std::function<void(std::string_view line, const NodeAddress& at)> onAddressMatch;
  long long linesBefore = 0;
};
// The search maps the list in windows of kSearchBlockSize bytes (any block
// size that is a whole number of pages is a window; other sizes, and a file
// that cannot be mapped, are read in blocks of that size): measured on a
// cached list of 863 MB, a rare-text search took about a sixth less time
// with windows of 2 or 4 MiB than with reads of 256 KiB, and windows of
// 256 KiB or less were no faster than the reads.
constexpr std::size_t kSearchBlockSize = 2 * 1024 * 1024;
long long SearchScan(const std::string& path, const std::string& upperNeedle, long long totalLines,
                     const ScanCallbacks& callbacks, std::size_t blockSize = kSearchBlockSize);

// The result file, open for appending for the length of one search. Entries
// are formatted straight into a block and written when it is full, so the
// file never holds part of an entry; Flush is called before anything that
// may end the call. Large writes cost the file system less per byte (a
// quarter less than 64 KiB ones on ext4 for a big result). A write that
// fails (a full disk) throws ResultWriteError naming the file and why, after the
// file is cut back to its length before that write, so it ends with the
// last whole entry; later entries are dropped.
//
// All of it runs in the search's own thread. A second thread that formatted
// and wrote whole blocks while the scan went on saved a few per cent of the
// wall time of a search that finds most lines and cost half as much CPU time
// again: each block of matched lines was made in one core's cache and
// formatted from another's.
// A write of the result file that failed; the file ends with a whole entry.
struct ResultWriteError : FatalError {
  using FatalError::FatalError;
};

class ResultAppender {
 public:
  static constexpr std::size_t kDefaultBlock = 1 << 18;
  explicit ResultAppender(const std::string& path, std::size_t block = kDefaultBlock);
  ~ResultAppender();
  ResultAppender(const ResultAppender&) = delete;
  ResultAppender& operator=(const ResultAppender&) = delete;

  // One entry of the matched line in FormatEntry's choice (an unknown choice
  // throws std::invalid_argument at once); choice '4' writes the address
  // (none for a line that is no entry).
  void Add(std::string_view line, char choice, const NodeAddress* address = nullptr);
  // A text search's match in format '4', its address from `addresses`
  // (RunAddresses::Entry).
  void Add(std::string_view line, RunAddresses& addresses);
  // A line (its line end included) written before the next entry added, and
  // not at all when the next Heading comes first or no entry follows.
  void Heading(std::string line) { heading_ = std::move(line); }
  // Every entry added so far is in the file when this returns.
  void Flush();

 private:
  // Bytes in a buffer that grows but is never blanked first.
  struct Bytes {
    std::unique_ptr<char[]> p;
    std::size_t cap = 0, used = 0;
    // Room for n more bytes at p + used.
    char* Room(std::size_t n);
  };

  std::string path_;
  std::size_t block_;
  int fd_ = -1;
  long long length_ = 0;    // the file's length after the last whole write
  bool failed_ = false;  // a write failed: nothing more is written
  Bytes out_;            // formatted entries not yet written
  std::string heading_;  // written before the next entry
  void PutHeading();
};

// Local time texts for the logs.
std::string TimeText(std::time_t when);  // "hh:mm:ss"
std::string DateText(std::time_t when);  // "mm-dd-yyyy"

}  // namespace twk
