// Start of the application: configuration, home directory, node-list counter.
#include <cerrno>
#include <climits>
#include <cstring>
#include <ctime>

#include "app/app.h"
#include "app/batch.h"
#include "doorkit/fileio.h"
#include "doorkit/kit.h"

namespace twk {

AppState app;

namespace {
// Ticks between two draws of the running count: 2 of 18.2 a second.
constexpr uint32_t kCountRedrawTicks = 2;

void DrawCount(long long n) {
  DoorColor(15, 4);
  DoorLocate(15, 21);
  DoorPrintLine(kCounterBanner);
  DoorColor(15, 0);
  DoorPrintLine("");
  DoorLocate(17, 29);
  DoorPrint(" Line Count =" + SignedNumberText(n));
}

std::string CurrentDirectory() {
  std::string dir = file::CurrentFolder();
  if (dir.empty()) throw FatalError(std::string("cannot read the current directory: ") + ErrnoText());
  return dir;
}
}  // namespace

void ChangeToHome() {
  const std::string& dir = app.home.empty() ? app.config.homeDir : app.home;
  if (!file::EnterFolder(dir))
    throw FatalError("cannot enter the home directory " + FullPath(dir) + ": " + ErrnoText());
}

namespace {
std::string FolderOf(const std::string& path) {
  std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string Problem(const std::string& what, const std::string& path, const std::string& why) {
  return why.empty() ? std::string() : "cannot write " + what + path + ": " + why;
}
}  // namespace

WriteProblems HomeWriteProblems(const std::string& home, const std::string& resultPath) {
  WriteProblems p;
  const std::string homeWhy = PathUseProblem(home, PathUse::WriteInFolder);
  p.dat = Problem("", JoinPath(home, "TWK.DAT"), homeWhy);
  const std::string result = JoinPath(home, resultPath);
  const std::string folder = FolderOf(result);
  std::string why = PathUseProblem(folder, PathUse::WriteInFolder);
  p.results = Problem("the result file's folder ", folder, why);
  if (why.empty() && PathExists(result)) {
    p.resultIsFolder = file::KindOf(result) == file::Kind::Folder;
    p.results = p.resultIsFolder ? "line 2 of TWK.CFG names " + result + ", a folder, where the result file is expected"
                                 : Problem("", result, PathUseProblem(result, PathUse::AppendFile));
  }
  const std::string log = JoinPath(home, "TWK.LOG");
  p.log = Problem("", log, PathExists(log) ? PathUseProblem(log, PathUse::AppendFile) : homeWhy);
  return p;
}

void CheckHomeWritable() {
  WriteProblems p = HomeWriteProblems(app.home, app.config.resultFilePath);
  if (!p.dat.empty()) throw FatalError(p.dat);
  if (!p.results.empty()) throw FatalError(p.results);
  if (!p.log.empty()) ReportLogTrouble(p.log);
}

void ApplicationStart(const AppCaller& caller) {
  app.caller = caller;
  app.config = ReadConfig("TWK.CFG", 5);
  app.home.clear();
  ChangeToHome();
  // Later changes back to the home directory must not depend on where the
  // process happens to be, so a relative homeDir is pinned down here.
  app.home = CurrentDirectory();
  // The SysOp's reports are kept beside TWK.LOG from here on.
  KeepSysopLogIn(app.home);
  CheckHomeWritable();
  ClaimResultFile();
  RemoveLeftBatchFiles();
  if (CountFilesMissing()) CounterRebuild(CounterForm::StartUp);
  MainMenu();
}

namespace {

// The list's lines, counted in the form asked for: the start-up form under a
// banner drawn once before, the menu form with the running count.
long long CountForm(CounterForm form, const std::string& path) {
  if (form == CounterForm::StartUp) return CountLines(path);
  // The banner and the count so far are drawn while the list is read, at
  // most ten times a second, and once more with the final figure: the
  // screen ends as if they had been drawn for every line.
  uint32_t drawnAt = TickCount();
  long long drawn = 0;
  const long long lineCount = CountLinesByBlock(path, [&drawnAt, &drawn](long long n) {
    const uint32_t now = TickCount();
    if (now - drawnAt < kCountRedrawTicks || n == drawn) return;
    DrawCount(n);
    drawnAt = now;
    drawn = n;
  });
  if (lineCount != drawn) DrawCount(lineCount);
  return lineCount;
}

}  // namespace

bool CountFilesMissing() {
  const std::vector<Network> networks = DoorNetworks();
  for (std::size_t i = 0; i < networks.size(); ++i)
    if (FileExists(CountFileName(networks, i)) == 0) return true;
  return false;
}

void CounterRebuild(CounterForm form) {
  // Every network's list is counted; with several, one whose list is
  // missing is told to the SysOp by name and the others are counted.
  const std::vector<Network> networks = DoorNetworks();
  const bool several = networks.size() > 1;
  std::vector<std::string> paths(networks.size());
  bool any = false;
  for (std::size_t i = 0; i < networks.size(); ++i) {
    try {
      paths[i] = networks[i].listStem.empty() ? NodeListScan(app.config.nodeListDir)
                                              : NodeListScan(app.config.nodeListDir, networks[i].listStem);
      any = true;
    } catch (const FatalError& e) {
      if (!several) throw;
      ReportToSysop(networks[i].name + ": " + e.what() + "; its count is left as it was");
    }
  }
  if (!any) throw FatalError("no network of TWK_NETWORKS has its list in " + FullPath(app.config.nodeListDir));
  if (form == CounterForm::StartUp) {
    DoorCls();
    DoorNewLines(10);
    DoorColor(15, 4);
    DoorPrintLine(CenterLine(kCounterBanner));
    RefreshConsole(true);  // the banner is shown while the count runs, not after it
  }
  std::vector<long long> counts(networks.size(), 0);
  for (std::size_t i = 0; i < networks.size(); ++i)
    if (!paths[i].empty()) counts[i] = CountForm(form, paths[i]);
  if (form == CounterForm::Menu) Pause(2);
  ChangeToHome();
  // The counts first, so the log never claims an update whose TWK.DAT write failed.
  for (std::size_t i = 0; i < networks.size(); ++i)
    if (!paths[i].empty()) WriteCount(app.home, CountFileName(networks, i), counts[i]);
  LogLine(CounterLogLine(std::time(nullptr)));
}

}  // namespace twk
