// twk-update --incoming: takes in the node lists and node diffs that the
// board's mail program left in the node-list folder.
#pragma once

#include <string>
#include <vector>

namespace twk {

struct IncomingReport {
  std::vector<std::string> notes;   // what was taken in, and lists whose CRC does not hold
  std::vector<std::string> faults;  // archives and diffs refused, each naming the file and why
};

// Works in dir, for the list named listStem (upper case, as NODELIST) and
// the diffs named diffStem (NODEDIFF):
//  1. when the newest archive of the list (listStem.Xnn, X a letter) holds
//     a member named listStem.nnn whose day number is newer than the newest
//     plain list's, that member is written to dir as listStem.nnn through a
//     temporary file and a rename. Only a regular file whose name has no
//     folder in it is taken; nothing else from the archive reaches the disk.
//  2. every diff newer than the newest list (diffStem.nnn, or diffStem.Xnn
//     holding diffStem.nnn), oldest first, is applied to the newest list;
//     the result, listStem.nnn with the diff's day number, is written to a
//     temporary file and renamed only when whole and its CRC holds. The
//     first diff that fails stops the rest.
//  3. the newest list's CRC is checked against its first line.
// A damaged archive, one without the member, or a failed diff changes
// nothing and gives a fault. Day numbers compare across the turn of the
// year: a day more than half a year below another is the next year's.
IncomingReport TakeIncoming(const std::string& dir, const std::string& listStem, const std::string& diffStem);

// The largest member taken from an archive; larger ones are refused.
constexpr long long kMaxMemberBytes = 1LL << 30;

}  // namespace twk
