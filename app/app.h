// The node-list application: entered after the title, never returns (the
// call ends by ExitDoor throwing CallEnded).
#pragma once

#include <string>

namespace twk {

// What the application reads of the caller record.
struct AppCaller {
  std::string userName;
  std::string baudText;
  std::string comPort;
};

// Reads TWK.CFG from the current directory, moves to the home directory,
// counts the node list when TWK.DAT is missing, and runs the main menu.
[[noreturn]] void ApplicationStart(const AppCaller& caller);

}  // namespace twk
