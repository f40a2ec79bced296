// twk-update --incoming: takes in the node lists and node diffs that the
// board's file processor left in the node-list folder.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace twk {

struct IncomingReport {
  std::vector<std::string> notes;   // what was taken in, and lists whose CRC does not hold
  std::vector<std::string> faults;  // archives and diffs refused, each naming the file and why
};

// The most bytes read out of one archive (every member, in order, counts:
// what a compressed tar or a solid archive decompresses before the list
// too), and out of all archives of one run.
constexpr long long kMaxArchiveBytes = 1LL << 30;
constexpr long long kMaxRunBytes = 2LL << 30;
// The most members an archive may have before the list is found.
constexpr long kMaxMembers = 10000;

// The file of the home folder where twk-update keeps what it decided of
// each archive.
constexpr char kIncomingMemoryFile[] = "TWK.INC";

struct IncomingOptions {
  // Where what was decided of each archive (the day of its list or diff,
  // or why it was refused) is kept between runs, by the archive's path,
  // size and time of change, so that an archive is read once, not every
  // night; empty: nowhere.
  std::string memoryFile;
  // Called with each note and each fault as it is decided; both are also
  // in the report.
  std::function<void(const std::string&)> onNote, onFault;
  long long archiveBytes = kMaxArchiveBytes;
  long long runBytes = kMaxRunBytes;
};

// Works in dir, for the list named listStem (upper case, as NODELIST) and
// the diffs named diffStem (NODEDIFF). First it removes the temporary files
// (.twk-incoming-*) that a run stopped before its end left in dir, when no
// other run is at work there (each run holds a shared lock on dir). Then:
//  1. when the newest archive of the list (listStem.Xnn, X a letter) holds
//     a member named listStem.nnn whose day number is newer than the newest
//     plain list's, that member is written to dir as listStem.nnn through a
//     temporary file and a rename, when its CRC holds (or it states none:
//     a note says so) and it holds a node entry. Only a regular file whose
//     name has no folder in it is taken; nothing else reaches the disk.
//  2. every diff newer than the newest list (diffStem.nnn, diffStem.Dnn
//     with the day's last two digits after the day its first line names,
//     or diffStem.Xnn holding diffStem.nnn), oldest first, is applied to
//     the newest list as a stream; the result, listStem.nnn with the diff's
//     day number, is written to a temporary file and renamed only when
//     whole and its CRC holds. The first diff that fails stops the rest.
//  3. the newest list's CRC is checked against its first line, unless this
//     run wrote it.
// A damaged archive, one of a kind that is not taken, one without the
// member or past a bound, a failed diff, one that runs out of memory:
// nothing changes and a fault names the file and why. Day numbers compare
// across the turn of the year: a day more than half a year below another is
// the next year's.
IncomingReport TakeIncoming(const std::string& dir, const std::string& listStem, const std::string& diffStem,
                            const IncomingOptions& options = {});

// Removes the temporary file the intake is writing, if any. Safe in a
// signal handler: the program's handlers of the signals that end it call it.
void RemoveIncomingTempFile();

}  // namespace twk
