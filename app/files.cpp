// View and Kill of the result file, and the help file.
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "app/app.h"
#include "doorkit/fileio.h"
#include "doorkit/kit.h"

namespace twk {

// The file stays a call file: a search after Kill makes it anew.
void RemoveResultFile() {
  if (!file::Remove(app.config.resultFilePath) && errno != ENOENT)
    throw FatalError("cannot delete " + FullPath(app.config.resultFilePath) + ": " + ErrnoText());
}

namespace {

void PressEnterToContinue() {
  DoorPrint("Press [Enter] To Continue.");
  WaitForEnter();
}

}  // namespace

void ViewResults() {
  if (!FileExists(app.config.resultFilePath)) {
    BriefNotice(" There Is No Compiled List To View. ");
    return;
  }
  DoorCls();
  ShowDataFilePaged(app.config.resultFilePath, 0);  // the list's bytes, shown as data
  PressEnterToContinue();
}

void ClaimResultFile() {
  RemoveResultFile();
  AddCallFile(app.config.resultFilePath);
}

void KillResults() {
  if (!FileExists(app.config.resultFilePath)) {
    BriefNotice(" There Is No Compiled List To Kill. ");
    return;
  }
  DoorCls();
  DoorColor(15, 0);
  DoorLocate(8, 24);
  DoorPrint("Killing List Please Wait...");
  TurnSpinner({DoorLocate, DoorPrint}, 8, 51, 26);
  RemoveResultFile();
}

void ShowHelp() {
  DoorCls();
  ChangeToHome();
  ShowFilePaged("TWKHELP.TXT", 0);
  PressEnterToContinue();
}

}  // namespace twk
