// Small text helpers of the start-up and the recognition of the drop-file
// kind from its path.
#include <string>
#include <vector>

#include "doorkit/textio.h"
#include "startup/caller.h"

namespace twk {

namespace {
bool Contains(const std::string& text, const char* word) {
  return text.find(word) != std::string::npos;
}
}  // namespace

std::string ProperCase(const std::string& text) {
  if (text.empty()) return text;
  std::string out = LowerAscii(text);
  out[0] = UpperAsciiChar(out[0]);
  // A letter after an apostrophe, blank, hyphen or full stop starts a new
  // part of the name: O'Brien, Brien-Smith, Mc.Donald.
  for (std::size_t i = 0; i + 1 < out.size(); ++i) {
    char c = out[i];
    if (c == '\'' || c == ' ' || c == '-' || c == '.') out[i + 1] = UpperAsciiChar(out[i + 1]);
  }
  return out;
}

void SplitFields(const std::string& text, std::vector<std::string>& pieces, int& count,
                 const std::string& delimiter) {
  const int wanted = count;
  pieces.clear();
  count = 0;
  // Asking for no pieces gives none; an empty delimiter cannot cut anything,
  // so the text stays one piece.
  if (wanted <= 0) return;
  std::size_t start = 0;
  if (!delimiter.empty()) {
    while (count < wanted) {
      std::size_t p = text.find(delimiter, start);
      if (p == std::string::npos) break;
      pieces.push_back(text.substr(start, p - start));
      ++count;
      start = p + delimiter.size();
    }
  }
  // The rest of the text (possibly empty) is the last piece, unless the text
  // itself is empty or enough pieces were found already.
  if (count < wanted && !text.empty()) {
    pieces.push_back(start < text.size() ? text.substr(start) : std::string());
    ++count;
  }
}

int RecogniseDropKind(const std::string& upperPath) {
  const std::string& p = upperPath;
  int kind = DropUnknown;
  // Every test that matches overwrites the kind: the last match decides, so
  // C:\PCBOARD\DOOR.SYS is a PCBOARD.SYS kind and CALLINFO.DAT an SFDOORS one.
  if (Contains(p, "DORINFO")) kind = Dorinfo;
  if (Contains(p, "DOOR.SYS")) kind = DoorSys;
  if (p.size() >= 8 && p.compare(p.size() - 8, 8, "INFO.BBS") == 0) kind = InfoBbs;
  if (Contains(p, "CALLINF")) kind = CallInfo;
  if (Contains(p, "SF") && Contains(p, ".DAT")) kind = SfDoors;
  if (Contains(p, "CHAIN.TXT")) kind = ChainTxt;
  if (Contains(p, "PCBOARD")) kind = PcBoardSys;
  if (Contains(p, "DOBBS.BAT")) kind = DobbsBat;
  // The newer DOOR32.SYS comes last ("DOOR32.SYS" does not contain
  // "DOOR.SYS", so the eight tests above give the same results as before).
  if (Contains(p, "DOOR32.SYS")) kind = Door32Sys;
  return kind;
}

void FillLocalCaller(CallerInfo& caller) {
  caller.dropFilePath = "No File Name";
  caller.openPath.clear();
  caller.dropFileKind = Local;
  caller.userName = "SysOp";
  caller.baudText = "0 BAUD,N,8,1";
  caller.comPort = "0";
  caller.graphicsMode = "1";
  caller.minutesLeft = "30";
  caller.commType = -1;
  caller.commHandle = -1;
  caller.bbsId.clear();
}

}  // namespace twk
