// Start of the application: configuration, home directory, node-list counter.
#include <cerrno>
#include <climits>
#include <cstring>
#include <ctime>
#include <unistd.h>

#include "app/app.h"
#include "doorkit/kit.h"

namespace twk {

AppState app;

namespace {
const char* const kCounterBanner = " ...Please Wait Updating Counter... ";

std::string CurrentDirectory() {
  std::string buf(PATH_MAX, '\0');
  if (::getcwd(buf.data(), buf.size()) == nullptr)
    throw FatalError(std::string("cannot read the current directory: ") + std::strerror(errno));
  buf.resize(std::strlen(buf.c_str()));
  return buf;
}
}  // namespace

void ChangeToHome() {
  const std::string& dir = app.home.empty() ? app.config.homeDir : app.home;
  if (::chdir(dir.c_str()) != 0)
    throw FatalError("cannot enter the home directory " + dir + ": " + std::strerror(errno));
}

void ApplicationStart(const AppCaller& caller) {
  app.caller = caller;
  app.config = ReadConfig("TWK.CFG", 5);
  app.home.clear();
  ChangeToHome();
  // Later changes back to the home directory must not depend on where the
  // process happens to be, so a relative homeDir is pinned down here.
  app.home = CurrentDirectory();
  if (FileExists("TWK.DAT") == 0) CounterRebuild(CounterForm::StartUp);
  MainMenu();
}

void CounterRebuild(CounterForm form) {
  std::string path = NodeListScan(app.config.nodeListDir);
  long long lineCount = 0;
  if (form == CounterForm::StartUp) {
    DoorCls();
    DoorNewLines(10);
    DoorColor(15, 4);
    DoorPrintLine(CenterLine(kCounterBanner));
    RefreshConsole(true);  // the banner is shown while the count runs, not after it
    lineCount = CountLines(path);
  } else {
    // The banner belongs before each line is read and the count after it;
    // reading shows nothing, so both can go out once the line is in.
    lineCount = CountLines(path, [](long long n) {
      DoorColor(15, 4);
      DoorLocate(15, 21);
      DoorPrintLine(kCounterBanner);
      DoorColor(15, 0);
      DoorPrintLine("");
      DoorLocate(17, 29);
      DoorPrint(" Line Count =" + SignedNumberText(n));
    });
    Pause(2);
  }
  ChangeToHome();
  RecordLineCount(app.home, lineCount, std::time(nullptr));
}

}  // namespace twk
