// The texts and settings the door program hands to the kit.
#include <string>

#include "startup/caller.h"

namespace twk {

namespace {
const std::string CRLF = "\r\n";
const std::string FF = "\x0c";

// Columns count from 1, so column 66 is index 65. The label replaces as many characters as it has,
// which keeps the line's length as long as it ends inside the line; a column more than one past
// the end makes replace throw.
void WriteOver(std::string& line, int column, const std::string& label) {
  line.replace(static_cast<std::size_t>(column - 1), label.size(), label);
}

// Labels that are not empty are padded on the left to seven characters, so each covers the same
// columns. The last test compares text, not numbers: "3" also gives the AVT label, while an empty
// mode gives no label.
std::string EmulationLabel(const std::string& graphicsMode) {
  if (graphicsMode == "0") return "(ASCII)";
  if (graphicsMode == "1") return " (ANSI)";
  if (!graphicsMode.empty() && graphicsMode.compare("2") >= 0) return "  (AVT)";
  return "";
}

// Each label is six characters wide, so they all fill the same columns; an unlisted code, 0
// included, reads as DOS.
std::string MultitaskerLabel(int code) {
  switch (code) {
    case 1: return " (WIN)";
    case 2: return "  (DV)";
    case 3: return "(DDOS)";
    case 4: return " (PCM)";
    case 5: return "(OS/2)";
    default: return " (DOS)";
  }
}
}  // namespace

// The caller must be filled in first, since the greeting, the info line and the status texts are
// built from its fields here. After FillLocalCaller the greeting names SysOp and graphics mode "1"
// selects the ANSI label.
DoorMessages BuildDoorMessages(const CallerInfo& c, int multitasker) {
  DoorMessages m{};
  m[msg::chatEntered] = FF + CRLF + CRLF + "SysOp Chat Mode Entered...";
  m[msg::chatEscHint] = std::string("\xfe") + " ESC to End Chat Mode" + CRLF;
  m[msg::chatHello] = CRLF + "Hello " + c.userName + ", This Is The SysOp." + CRLF;
  m[msg::chatSysopColour] = "";
  m[msg::chatUserColour] = "";
  m[msg::chatEnded] = CRLF + CRLF + "SysOp Chat Mode Ended." + CRLF;
  m[msg::idleWarning] = CRLF + CRLF + "**** Warning - User Inactivity Timeout In 30 Seconds.";
  m[msg::idleHangup] = CRLF + "**** User Inactivity Timeout, Hanging Up...";
  m[9] = "";
  m[msg::stopPausePrompt] = FF + "Press [S]top Or [P]ause" + CRLF;
  m[msg::pausePrompt] = FF + "Press [P]ause" + CRLF;
  // The stop and pause prompts spell out these letters themselves, so a changed key needs its
  // prompt changed too.
  m[msg::pauseKey] = "P";
  m[msg::stopKey] = "S";
  m[msg::hangingUp] = " Hanging Up...";
  m[msg::noCarrier] = "No Carrier, Communication Lost.";
  m[msg::dataFileNotFound] = CRLF + CRLF + "Data File Not Found." + CRLF;
  m[msg::returningToBbs] = "  Returning To BBS...";
  m[msg::timeExceededLabel] = "Exceeded  ";
  m[msg::timeLimitExceeded] =
      CRLF + CRLF + "**** Time Limit Exceeded. Call Back Tomorrow ****" + CRLF + CRLF;
  m[msg::morePrompt] = std::string("More ") + "Y" + "/" + "N" + " ? ";
  m[msg::yesKey] = "Y";
  m[msg::noKey] = "N";
  m[msg::moreErase] = std::string(12, '\x08');

  std::string info = kMakerNotice;
  // Cuts a longer notice to 40 characters, then pads to 80 so the columns written below exist. The
  // labels take columns 66 to 72 and 74 to 79.
  info.resize(40, ' ');
  info.resize(80, ' ');
  std::string emu = EmulationLabel(c.graphicsMode);
  if (!emu.empty()) WriteOver(info, 66, emu);
  WriteOver(info, 74, MultitaskerLabel(multitasker));
  m[msg::infoLine] = info;

  m[msg::pausedLabel] = " Paused...";
  m[msg::shellNotice] = CRLF + "The SysOp Has Shelled To DOS...";
  m[msg::shellBanner] = "SysOp DOS Shell Function:" + CRLF + CRLF + "Type EXIT To Return To Door";
  m[msg::shellReturn] = CRLF + "The SysOp Has Returned From DOS, Thanks For Waiting!";
  m[msg::lowTimeWarning] = CRLF + "**** Warning: Less Than 2 Minutes Remaining This Call." + CRLF;
  m[msg::statusUserName] = c.userName;
  m[31] = "";
  m[msg::statusBaud] = c.baudText;
  m[msg::statusComPort] = c.comPort;
  m[msg::statusGraphics] = c.graphicsMode;
  m[msg::statusMinutes] = c.minutesLeft;
  m[msg::localModeLabel] = "Local Mode";
  m[msg::minutesSuffix] = " MIN ";
  return m;
}

DoorSettings BuildDoorSettings() {
  DoorSettings s{};
  s[set::hangupDropTicks] = 55;
  s[set::textPauseSeconds] = 10;
  s[set::idleTimeoutSeconds] = 300;
  s[set::noCarrierPauseTicks] = 18;
  s[set::missingFilePauseTicks] = 36;
  s[set::textWindowLastRow] = 23;
  s[set::watchCarrier] = 1;
  s[set::statusAttribute] = 79;
  s[set::timeRunning] = 1;
  s[10] = 0;
  s[set::shellCursorRow] = 1;
  s[set::sysopExitKeys] = 1;
  // Matches the "Less Than 2 Minutes" wording of lowTimeWarning; change both together.
  s[set::lowTimeWarnSeconds] = 120;
  s[set::timeAdjustKeys] = 1;
  s[15] = 0;
  s[set::chatBusy] = 1;
  s[set::statusLineOn] = 1;
  s[set::statusBaudColumn] = 52;
  s[set::avatarCodes] = 1;
  s[set::releaseTimeSlices] = 1;
  return s;
}

}  // namespace twk
