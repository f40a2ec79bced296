// What's New: the nodes added, removed and changed in each network's list
// at the last twk-update --incoming, from the changes files it writes.
#include <string>
#include <vector>

#include "app/app.h"
#include "doorkit/kit.h"

namespace twk {

namespace {

const char* const kKinds[3] = {"Added", "Removed", "Changed"};
const char kKindKeys[3] = {'A', 'R', 'C'};

// A field of a node-list line padded to width (at least one blank after it).
void Column(std::string& out, std::string_view field, std::size_t width) {
  out += field;
  out += std::string(field.size() < width ? width - field.size() : 1, ' ');
}

// One node: its address, system name, place and SysOp.
std::string NodeText(const NodeChange& c) {
  const NodeFields f = SplitNodeLine(c.line);
  std::string out = "   ";
  Column(out, c.address, 16);
  Column(out, f.system, 24);
  Column(out, f.location, 18);
  out += f.sysop;
  return out;
}

// The lines of one network's changes; `who` names the network (empty for
// the door's one network).
void NewsOf(const std::string& who, const std::string& path, std::vector<std::string>& out) {
  const std::string prefix = who.empty() ? std::string() : who + ": ";
  std::string text, line;
  ListChanges changes;
  bool read = false;
  std::string trouble;
  try {
    TextReader in(path, kDisplayLineBytes);
    while (in.ReadLine(line)) {
      text += line;
      text += "\r\n";
    }
    read = true;
  } catch (const FatalError& e) {
    trouble = e.what();
  }
  if (read && !ParseChangesText(text, changes))
    trouble = path + ": no changes file (its first line is not \";Changes\"); twk-update --incoming writes it anew";
  if (!read || !trouble.empty()) {
    // No file yet is the first week's news; one there that cannot be read
    // is the SysOp's to mend (the caller hears only that nothing is new).
    if (!trouble.empty() && PathExists(path)) ReportToSysop(prefix + trouble);
    out.push_back(" " + prefix + "Nothing Is New In The Nodelist Yet.");
    return;
  }
  out.push_back(" " + prefix + changes.newList + " Against " + changes.oldList);
  const long long counts[3] = {changes.added, changes.removed, changes.changed};
  bool cut = false;
  for (int k = 0; k < 3; ++k) {
    out.push_back("  " + std::string(kKinds[k]) + SignedNumberText(counts[k]));
    long long shown = 0;
    for (const NodeChange& c : changes.listed)
      if (c.kind == kKindKeys[k]) {
        out.push_back(NodeText(c));
        ++shown;
      }
    cut = cut || shown < counts[k];
  }
  if (cut) out.push_back("  (The First " + std::to_string(kMaxChangesListed) + " Of Each Kind Are Shown.)");
  out.push_back("");
}

}  // namespace

void ShowNews() {
  DoorCls();
  ChangeToHome();
  std::vector<std::string> lines;
  std::vector<Network> networks;
  try {
    networks = DoorNetworks();
    if (networks.size() == 1 && networks[0].listStem.empty()) networks[0].listStem = NodeListName();
  } catch (const FatalError& e) {
    ReportToSysop(e.what());
    networks.clear();
  }
  for (const Network& n : networks) NewsOf(n.name, JoinPath(app.home, ChangesFileName(n)), lines);
  if (networks.empty()) lines.push_back(" Nothing Is New In The Nodelist Yet.");
  std::size_t next = 0;
  ShowDataLinesPaged(
      [&](std::string& line) {
        if (next >= lines.size()) return false;
        line = lines[next++];
        return true;
      },
      0);
  DoorPrint("Press [Enter] To Continue.");
  WaitForEnter();
}

}  // namespace twk
