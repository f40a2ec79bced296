// The search: output format and search text, the scan with its progress bar,
// the result file and the search line of TWK.LOG.
#include <cstdlib>
#include <ctime>

#include "app/app.h"
#include "app/nodelist/address_scan.h"
#include "doorkit/kit.h"

namespace twk {

namespace {

const char* const kChoicesLine =
    "     Choices = [1] One Line Output [2] Two Line Output [3] Raw List Output     ";
// With addresses offered: the same line with a fourth format.
const char* const kChoicesLineWithAddresses =
    "      Choices = [1] One Line [2] Two Line [3] Raw List [4] Address Output      ";
const char* const kNoNodeList = " No Nodelist Found. ";

// The progress box, and on its middle row the bar's cells and the percentage.
const BoxFrame kProgressBox{10, 9, 68, 11};
const int kBarRow = 10, kBarColumn = 12, kBarCells = 50, kPercentColumn = 63;
const char* const kNodeListUnreadable = " The Nodelist Cannot Be Opened. ";
const char* const kDatDamaged =
    " Nodelist Counter File TWK.DAT Is Missing Or Damaged - Press U At The Menu. ";

// The column of the brackets of the network question's keys.
const int kNetworkColumn = 26;

const char* const kNotSaved = " The Results Could Not Be Saved. Please Tell The SysOp. [Enter] = Quit. ";

// Tells the SysOp of a list line longer than the search takes, once per
// list in a call.
void TellOfLongLine(const std::string& nodeList, long long line) {
  static std::string told;
  if (told == nodeList) return;
  told = nodeList;
  const std::size_t slash = nodeList.rfind('/');
  const std::string name = slash == std::string::npos ? nodeList : nodeList.substr(slash + 1);
  ReportToSysop(name + " line " + std::to_string(line) + ": longer than " + std::to_string(kLineBound) +
                    " bytes, cut",
                false);
}

// A list a search reads, its line count and, when the door serves several
// networks, the heading of its entries in the result file.
struct SearchList {
  std::string path;
  long long totalLines = 0;
  std::string network;  // the network's name; empty for the door's one network
};

// Finds network i's list and checks that it can be searched; No when it
// cannot, after telling the caller (and the SysOp, where the reason is
// theirs). quietIfMissing: a missing list is told to the SysOp alone and
// gives Missing (the search of all networks goes on with the others).
enum class ListFound { Yes, Missing, No };
ListFound FindSearchList(const std::vector<Network>& networks, std::size_t i, bool quietIfMissing,
                         SearchList& list) {
  const Network& net = networks[i];
  try {
    list.path = net.listStem.empty() ? NodeListScan(app.config.nodeListDir)
                                     : NodeListScan(app.config.nodeListDir, net.listStem);
  } catch (const FatalError& e) {
    // The caller hears that there is no list; the SysOp why.
    ReportToSysop(net.name.empty() ? e.what() : net.name + ": " + e.what());
    ChangeToHome();
    if (quietIfMissing) return ListFound::Missing;
    BriefNotice(kNoNodeList);
    return ListFound::No;
  }
  list.network = net.name;
  ChangeToHome();
  if (!ReadCount(app.home, CountFileName(networks, i), list.totalLines)) {
    if (i > 0)
      ReportToSysop(JoinPath(app.home, CountFileName(networks, i)) + " is missing or damaged (press U at the menu)");
    BriefNotice(kDatDamaged);
    return ListFound::No;
  }
  try {
    TextReader probe(list.path);
  } catch (const FatalError& e) {
    DoorCls();
    ReportToSysop(e.what());
    BriefNotice(kNodeListUnreadable);
    return ListFound::No;
  }
  return ListFound::Yes;
}

// The lists of the networks chosen (one, or all of them in order); false
// when the search cannot run, after telling the caller.
bool FindSearchLists(const std::vector<Network>& networks, const std::vector<std::size_t>& chosen,
                     std::vector<SearchList>& lists) {
  const bool several = chosen.size() > 1;
  for (const std::size_t i : chosen) {
    SearchList list;
    const ListFound found = FindSearchList(networks, i, several, list);
    if (found == ListFound::No) return false;
    if (found == ListFound::Yes) lists.push_back(std::move(list));
  }
  if (lists.empty()) {
    BriefNotice(kNoNodeList);
    return false;
  }
  DoorCls();
  return true;
}

// The network question of a door that serves several: one line per network
// with its key (1 to 9) and [A] for all of them, in the style of the output
// choice; the key alone answers. False when the caller leaves with X.
bool AskForNetworks(const std::vector<Network>& networks, std::vector<std::size_t>& chosen) {
  const std::size_t n = networks.size();
  std::string line = "Choices = [1] To [" + std::to_string(n) + "] One Network [A] All Networks [X] Exit";
  const std::size_t left = (79 - line.size()) / 2;
  line = std::string(left, ' ') + line + std::string(79 - left - line.size(), ' ');
  DoorCls();
  for (;;) {
    DoorColor(15, 4);
    DoorLocate(1, 1);
    DoorPrint(line);
    int row = 4;
    for (std::size_t i = 0; i < n; ++i)
      DrawMenuEntry(row++, kNetworkColumn, static_cast<char>('1' + i), " " + networks[i].name);
    DrawMenuEntry(row++, kNetworkColumn, 'A', " All Networks");
    DoorLocate(row + 1, 18);
    DoorColor(15, 0);
    DoorPrint("Enter Your Network Choice -=>> ");
    const std::string key = UpperAscii(WaitKey());
    if (key == "X") return false;
    chosen.clear();
    if (key == "A") {
      for (std::size_t i = 0; i < n; ++i) chosen.push_back(i);
      return true;
    }
    if (key.size() == 1 && key[0] >= '1' && static_cast<std::size_t>(key[0] - '1') < n) {
      chosen.push_back(static_cast<std::size_t>(key[0] - '1'));
      return true;
    }
    Beep();
  }
}

// What the caller asked for: the output format's choice and the search text.
struct SearchRequest {
  std::string choice, text;
};

bool ChoiceOffered(const std::string& choice, bool addresses) {
  return choice == "1" || choice == "2" || choice == "3" || (addresses && choice == "4");
}

// A search text of one character: the caller is told, and the dialogue
// starts again on a cleared screen.
void TellTextTooShort() {
  Beep();
  DoorPrintLine("");
  DoorPrintLine(CenterLine("Input Must Be At Least Two (2) Characters."));
  DoorPrintLine(CenterLine("Press [Enter] To Continue."));
  WaitForEnter();
  DoorCls();
}

// The dialogue: the output choice (asked again until it is one offered),
// then the search text of two characters or more. False when the caller
// leaves with X.
bool AskForSearch(bool addresses, SearchRequest& request) {
  for (;;) {
    DoorColor(15, 4);
    DoorLocate(1, 1);
    DoorPrint(addresses ? kChoicesLineWithAddresses : kChoicesLine);
    DoorLocate(4, 18);
    DoorColor(15, 0);
    InputField("Enter Your Output Choice -=>> ", request.choice, 15, 0, -1);
    if (!ChoiceOffered(request.choice, addresses)) {
      Beep();
      continue;
    }
    DoorLocate(7, 6);
    InputField(" Enter Your Search String [X] = Exit -=>> ", request.text, 15, 4, -25);
    if (UpperAscii(request.text) == "X") return false;
    if (request.text.size() >= 2) return true;
    TellTextTooShort();
  }
}

// The frame of the search: its title, the progress box and the empty bar.
void DrawSearchFrame() {
  DoorCls();
  DoorColor(15, 4);
  DoorNewLines(6);
  DoorPrintLine(CenterLine(" Searching Nodelist Please Wait. "));
  DoorPrintLine("");
  DoorColor(4, 0);
  DrawBox(kProgressBox.left, kProgressBox.top, kProgressBox.right, kProgressBox.bottom, box::Single, 0);
  DoorColor(7, 0);
  for (int col = kBarColumn; col < kBarColumn + kBarCells; ++col) {
    DoorLocate(kBarRow, col);
    DoorPrint("\xb0");
  }
}

// One more cell of the bar, and the percentage after it.
void FillBarCell(int cell, int percent) {
  DoorLocate(kBarRow, kBarColumn + cell);
  DoorColor(15, 0);
  DoorPrint("\xdb");
  DoorLocate(kBarRow, kPercentColumn);
  DoorPrint(SignedNumberText(percent) + "%");
}

// What the scan does with what it finds: the bar fills, each match goes to
// the result file in the chosen format. The address output of a text search
// takes each match's address from `addressOf`, which follows the list's
// structure; a null one leaves the text search as it always was.
ScanCallbacks SearchCallbacks(const std::string& nodeList, char format, ResultAppender& results,
                              RunAddresses* addressOf) {
  ScanCallbacks callbacks;
  callbacks.onCell = [&results](int cell, int percent) {
    results.Flush();  // the output below may end the call
    FillBarCell(cell, percent);
  };
  callbacks.onMatch = [&results, format](std::string_view line) { results.Add(line, format); };
  if (addressOf) {
    callbacks.onRun = [addressOf](std::string_view lines) { addressOf->Begin(lines); };
    callbacks.onZoneStart = [addressOf](std::size_t at) { addressOf->ZoneStart(at); };
    callbacks.onMatch = [&results, addressOf](std::string_view line) { results.Add(line, *addressOf); };
  }
  callbacks.onAddressMatch = [&results, format](std::string_view line, const NodeAddress& at) {
    results.Add(line, format, &at);
  };
  callbacks.onLongLine = [&nodeList](long long line) { TellOfLongLine(nodeList, line); };
  // A list may hold no line end for gigabytes: the call's limits, a lost
  // carrier and the host's hang-up are looked at after every block read.
  // The frame and the bar reach the caller and the SysOp from here, once a
  // tick while the scan runs: a search over in a tick goes out in one write
  // with the screen that ends it.
  callbacks.afterBlock = [] {
    CallMonitor(MonitorCheck);
    RefreshConsole(false);
  };
  return callbacks;
}

// A result file that could not be written (a full disk, say): the entries
// written whole stay, the search ends here.
void TellResultsNotSaved(const ResultWriteError& e) {
  ReportToSysop(std::string(e.what()) + "; the search of " + app.caller.userName +
                " ended there and the caller was told");
  DoorColor(15, 4);
  DoorNewLines(3);
  DoorPrintLine(CenterLine(kNotSaved));
  WaitForEnter();
}

// The search line of TWK.LOG and the closing prompt. The networks are named
// after the line when several were searched.
void EndSearch(long long matches, const std::vector<SearchList>& lists) {
  // Logged before the closing prompt, so a caller who hangs up there still
  // leaves the search in the log.
  std::string line = SearchLogLine(app.caller.userName, matches, std::time(nullptr));
  if (lists.size() > 1) {
    std::string names;
    for (const SearchList& l : lists) names += (names.empty() ? "" : ", ") + l.network;
    line.insert(line.size() - 2, "  Networks: " + names);
  }
  LogLine(line);
  DoorColor(15, 4);
  DoorNewLines(3);
  DoorPrintLine(CenterLine(" End Of Search." + SignedNumberText(matches) + " Entries Found." +
                           " [Enter] = Quit. "));
  WaitForEnter();
}

// A TWK_DEFAULT_ZONE that is no zone number is taken as zone 1 (twk --check
// marks it); the SysOp hears of it once a call, at the first search that
// gives addresses, so that a mistyped value does not go unseen.
void TellOfUnusableDefaultZone() {
  static bool told = false;
  if (told || DefaultZoneSettingValid()) return;
  told = true;
  const char* value = std::getenv("TWK_DEFAULT_ZONE");
  ReportToSysop(std::string("TWK_DEFAULT_ZONE=\"") + (value ? value : "") +
                "\" is no zone number (1 to 65535): the entries before the list's first Zone line are taken to "
                "be in zone 1");
}

// The name of a list as it stands in its folder.
std::string FileNameOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The run: the frame, the scans of the lists one after the other under one
// bar (by address where the text is one and addresses are offered, else by
// text), then its end. With several lists each one's entries come after a
// heading that names its network and file.
void RunSearch(const std::vector<SearchList>& lists, const SearchRequest& request, bool addresses,
               ResultAppender& results) {
  DrawSearchFrame();
  const char format = request.choice[0];
  AddressQuery query;
  const bool byAddress = addresses && ParseAddressQuery(request.text, query);
  if (byAddress || format == '4') TellOfUnusableDefaultZone();
  long long totalLines = 0;
  for (const SearchList& list : lists) totalLines += list.totalLines;
  long long matches = 0, linesBefore = 0;
  try {
    for (const SearchList& list : lists) {
      RunAddresses addressOf(DefaultZone());
      ScanCallbacks callbacks =
          SearchCallbacks(list.path, format, results, format == '4' && !byAddress ? &addressOf : nullptr);
      callbacks.linesBefore = linesBefore;
      if (lists.size() > 1) results.Heading("--- " + list.network + " (" + FileNameOf(list.path) + ") ---\r\n");
      matches += byAddress ? AddressScan(list.path, query, DefaultZone(), totalLines, callbacks)
                           : SearchScan(list.path, UpperAscii(request.text), totalLines, callbacks);
      results.Heading(std::string());
      linesBefore += list.totalLines;
    }
    results.Flush();
  } catch (const ResultWriteError& e) {
    TellResultsNotSaved(e);
    return;
  }
  EndSearch(matches, lists);
}

}  // namespace

void ReportLogTrouble(const std::string& why) {
  static bool told = false;
  if (told) return;
  told = true;
  ReportToSysop(why + "; the call goes on without its log lines");
}

void LogLine(const std::string& line) {
  try {
    AppendLog(app.home, line);
  } catch (const FatalError& e) {
    ReportLogTrouble(e.what());
  }
}

std::vector<Network> DoorNetworks() {
  // One network: its list name is read at each search, as it always was.
  if (!NetworksSet()) return {Network{}};
  return ConfiguredNetworks();
}

void SearchNodelist() {
  DoorCls();
  const std::vector<Network> networks = DoorNetworks();
  std::vector<std::size_t> chosen{0};
  if (networks.size() > 1 && !AskForNetworks(networks, chosen)) return;
  std::vector<SearchList> lists;
  if (!FindSearchLists(networks, chosen, lists)) return;
  ResultAppender results(app.config.resultFilePath);
  const bool addresses = AddressesOffered();
  SearchRequest request;
  if (!AskForSearch(addresses, request)) return;
  RunSearch(lists, request, addresses, results);
}

}  // namespace twk
