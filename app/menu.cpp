// The main menu, the hub of a call.

#include "app/app.h"
#include "doorkit/kit.h"

namespace twk {

const char* const kMakerNotice = "(C) 2026 Tarnwick Developers";
const char* const kVersionLine = " Tarnwick Version " TWK_VERSION;

namespace {

const BoxFrame kTitleBox{20, 5, 58, 7};
const int kEntryColumn = 26;  // of the bracket before each key

const MenuEntry kEntries[] = {
    {8, 'S', "earch Current Nodelist"},  {9, 'V', "iew Your Search Results"},
    {10, 'K', "ill Current Compiled List"}, {11, 'D', "ownload Options Menu"},
    {12, 'H', "elp With Tarnwick"},      {13, 'Q', "uit To "},
};
// With What's New offered (TWK_NEWS=on) its line comes before Quit, which
// moves down a row.
const MenuEntry kNewsEntry{13, 'W', "hat's New In The Nodelist"};

}  // namespace

void BriefNotice(const char* message) {
  DoorNewLines(2);
  DoorColor(15, 4);
  DoorPrintLine(CenterLine(message));
  Pause(2);
}

void TurnSpinner(const OutputChannel& channel, int row, int col, int passes) {
  static const char kSpinner[4] = {'\xb3', '/', '\xc4', '\\'};
  for (int pass = 0; pass < passes; ++pass) {
    for (int i = 0; i < 8; ++i) {
      channel.locate(row, col);
      channel.print(std::string(1, kSpinner[i % 4]));
    }
  }
}

void DrawMenuTitle(const BoxFrame& frame, const char* title) {
  DoorColor(4, 0);
  DrawBox(frame.left, frame.top, frame.right, frame.bottom, box::Double, 0);
  DoorColor(15, 0);
  DoorLocate(frame.top + 1, frame.left + 2);
  DoorPrint(title);
}

void DrawMenuEntry(int row, int col, char key, const std::string& text) {
  DoorColor(4, 0);
  DoorLocate(row, col);
  DoorPrint("[");
  DoorColor(7, 0);
  DoorLocate(row, col + 1);
  DoorPrint(std::string(1, key));
  DoorColor(4, 0);
  DoorLocate(row, col + 2);
  DoorPrint("]");
  DoorColor(15, 0);
  DoorLocate(row, col + 3);
  DoorPrint(text);
}

namespace {

void DrawMainMenu() {
  DoorCls();
  DoorNewLines(2);
  DrawMenuTitle(kTitleBox, " -=[ Tarnwick Main Menu ]=- ");
  const bool news = NewsOffered();
  for (const MenuEntry& e : kEntries) {
    std::string text = e.text;
    if (e.key == 'Q') {
      text += app.config.bbsName;
      if (news) DrawMenuEntry(kNewsEntry.row, kEntryColumn, kNewsEntry.key, kNewsEntry.text);
    }
    DrawMenuEntry(e.key == 'Q' && news ? e.row + 1 : e.row, kEntryColumn, e.key, text);
  }
}

}  // namespace

void QuitDoor() {
  DoorCls();
  DoorNewLines(8);
  DoorColor(7, 0);
  DoorPrintLine(CenterLine(kVersionLine));
  DoorPrintLine(CenterLine(kMakerNotice));
  DoorPrintLine("");
  Pause(1);
  ChangeToHome();
  if (FileExists(app.config.resultFilePath)) {
    RemoveResultFile();
  } else {
    Pause(1);
  }
  ExitDoor();
}

void MainMenu() {
  for (;;) {
    DrawMainMenu();
    std::string key = UpperAscii(WaitKey());
    if (key == "S")
      SearchNodelist();
    else if (key == "V")
      ViewResults();
    else if (key == "D")
      TransferMenu();
    else if (key == "K")
      KillResults();
    else if (key == "H")
      ShowHelp();
    else if (key == "Q")
      QuitDoor();
    else if (key == "W" && NewsOffered())
      ShowNews();
    else if (key == "U" && kit.lastKeyLocal)  // the SysOp's recount: not the caller's to run
      CounterRebuild(CounterForm::Menu);
  }
}

}  // namespace twk
