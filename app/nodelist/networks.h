// The networks one door entry serves (TWK_NETWORKS), where each one's line
// count is kept, and the changes file that twk-update --incoming writes for
// each network and the door's What's New shows.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace twk {

struct Network {
  std::string name;      // as the caller sees it ("fsxNet"); empty for the one network of TWK_NODELIST_NAME
  std::string listStem;  // the list's name, upper case ("FSXNET" for FSXNET.nnn)
  std::string diffStem;  // the weekly diffs' name, upper case ("FSXDIFF")
};

constexpr std::size_t kMaxNetworks = 9;
constexpr std::size_t kMaxNetworkName = 24;

// Reads a TWK_NETWORKS value: entries "Name=LIST" or "Name=LIST/DIFF"
// separated by commas, blanks around each part dropped. A name is 1 to 24
// letters, digits, '_', '-' and blanks; a list or diff name 1 to 32 letters,
// digits, '_' or '-', taken in upper case. Without a diff name a list
// named ...LIST has the diffs ...DIFF (NODELIST: NODEDIFF) and any other
// list the diffs of its name with DIFF after it (FSXNET: FSXNETDIFF).
// Throws FatalError with the reason for an empty value, an entry without
// "=", a name or list name that is not plain, a network name, list name or
// diff name given twice (in any letter case, a list name also not as
// another's diff name), and more than kMaxNetworks entries.
std::vector<Network> ParseNetworks(std::string_view text);

// Whether TWK_NETWORKS is set and not empty.
bool NetworksSet();
// Whether the SysOp offers What's New (TWK_NEWS=on, in any letter case).
bool NewsOffered();
// Whether twk-update --incoming writes the changes files: with TWK_NETWORKS
// set or TWK_NEWS=on; with neither it writes no file it did not write before.
inline bool ChangesWanted() { return NetworksSet() || NewsOffered(); }
// The networks of this entry: those of TWK_NETWORKS when it is set and not
// empty, else the one network of TWK_NODELIST_NAME and TWK_NODEDIFF_NAME,
// with no name. Throws FatalError as ParseNetworks and NodeListName do.
std::vector<Network> ConfiguredNetworks();

// The file in the home folder that holds the line count of networks[i]:
// TWK.DAT for the first, TWK-<list name>.DAT for each other.
std::string CountFileName(const std::vector<Network>& networks, std::size_t i);
// Writes and reads such a file by the rules of WriteDat and ReadDat.
void WriteCount(const std::string& homeDir, const std::string& name, long long lineCount);
bool ReadCount(const std::string& homeDir, const std::string& name, long long& lineCount);

// ---------------------------------------------------------------------------
// The changes file of a network: TWK-<list name>.NEW in the home folder.
// Text lines ending in CR LF:
//   ;Changes <new list> <old list>            the lists compared
//   ;Counted <added> <removed> <changed>      how many of each kind there were
//   A <address> <node-list line>              an added node, its new line
//   R <address> <node-list line>              a removed node, its old line
//   C <address> <node-list line>              a changed node, its new line,
//   O <address> <node-list line>                and right after it its old one
// At most kMaxChangesListed nodes of each kind are listed (the counts stay
// whole), added first, then removed, then changed, each in the list's order.
std::string ChangesFileName(const Network& network);
constexpr std::size_t kMaxChangesListed = 500;

// A node added, removed or changed.
struct NodeChange {
  char kind;             // 'A', 'R' or 'C'
  std::string address;   // "2:250/1"
  std::string line;      // the new line (the old one for 'R')
  std::string oldLine;   // for 'C': the line it replaced
};
struct ListChanges {
  std::string newList, oldList;  // file names
  long long added = 0, removed = 0, changed = 0;
  std::vector<NodeChange> listed;  // in the file's order
};

// Compares two lists, each read once from the start in order, line by line
// (next gives a line without its end, false at the end), and keeps at most
// kMaxChangesListed nodes of each kind. A node is known by its address,
// worked out as the door's search by address does (entries before the first
// Zone line in defaultZone); the lists are walked side by side in their own
// order, which is by zone, then by region (the zone's own nodes first) and
// net, then by node, as node lists are written. Comment lines are passed
// over. A list out of that order still gives a result: a node that moved
// shows as removed at one place and added at another.
using ListLineSource = std::function<bool(std::string& line)>;
ListChanges CompareLists(const ListLineSource& oldList, const ListLineSource& newList, long defaultZone);
// The same for two list files; throws FatalError naming a file that cannot
// be read.
ListChanges CompareListFiles(const std::string& oldPath, const std::string& newPath, long defaultZone);

// The file's text, and the changes read back from it: false when the text is
// no changes file (its first line is not ";Changes").
std::string ChangesText(const ListChanges& changes);
bool ParseChangesText(std::string_view text, ListChanges& changes);

}  // namespace twk
