// Shared by the application's tests: a scratch board (start, home and
// node-list folders) and small helpers over the fake kit.
#pragma once

#include <gtest/gtest.h>

#include <climits>
#include <memory>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>

#include "app/app.h"
#include "tests/support/fake_platform.h"

namespace twk::testing {

class Board {
 public:
  Board() {
    char tmpl[] = "/tmp/twk-app-XXXXXX";
    root = ::mkdtemp(tmpl);
    home = root + "/home";
    nodes = root + "/nodes";
    std::filesystem::create_directories(home);
    std::filesystem::create_directories(nodes);
    char cwd[PATH_MAX];
    oldCwd = ::getcwd(cwd, sizeof cwd) ? cwd : "/";
  }
  ~Board() {
    if (::chdir(oldCwd.c_str()) != 0) {
    }
    std::filesystem::remove_all(root);
  }

  static void Write(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
  }
  static std::string Read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
  }
  static bool Exists(const std::string& path) { return std::filesystem::exists(path); }

  // The application's settings as ApplicationStart leaves them, with the
  // working directory in home.
  void Configure(const std::string& comPort = "1", const std::string& bbsName = "Test BBS") {
    app.config.nodeListDir = nodes;
    app.config.resultFilePath = "RESULT.TXT";
    app.config.homeDir = home;
    app.config.bbsName = bbsName;
    app.home = home;
    app.caller.userName = "Test Caller";
    app.caller.baudText = "2400 Baud";
    app.caller.comPort = comPort;
    if (::chdir(home.c_str()) != 0) ADD_FAILURE() << "cannot enter " << home;
  }
  std::string Result() const { return Read(home + "/RESULT.TXT"); }
  bool HasResult() const { return Exists(home + "/RESULT.TXT"); }

  std::string root, home, nodes, oldCwd;
};

inline std::string Repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

// Counts the non-overlapping occurrences of needle.
inline int Count(const std::string& hay, const std::string& needle) {
  int n = 0;
  for (std::size_t p = hay.find(needle); p != std::string::npos; p = hay.find(needle, p + needle.size())) ++n;
  return n;
}

}  // namespace twk::testing

namespace twk::testing {

// The whole local screen as text, rows joined by "\n".
inline std::string ScreenText() {
  std::string s;
  for (int r = 1; r <= ScreenBuffer::kRows; ++r) {
    for (int c = 1; c <= ScreenBuffer::kCols; ++c) s.push_back(static_cast<char>(kit.screen.at(r, c).ch));
    s.push_back('\n');
  }
  return s;
}

// Keys typed once the door has shown a text and waits: a remote caller's
// keys go to the line (the text is looked for in what was sent), a local
// SysOp's to the console (the text is looked for on the screen).
struct Step {
  std::string after;
  std::string keys;
};

// Plays the steps in order, each once the door sleeps with no input left and
// its text has appear; when all are played and the door has waited
// `sleeps` ticks in a row, ends the call: a remote caller drops the carrier
// (so nothing sent after that reaches the output), a local SysOp presses
// Alt-X.
inline void Script(TestKit& t, std::vector<Step> steps, int sleeps = 60) {
  struct State {
    std::vector<Step> steps;
    std::size_t next = 0, searchFrom = 0;
    int idle = 0;
  };
  auto st = std::make_shared<State>();
  st->steps = std::move(steps);
  t.clock->onSleep = [&t, st, sleeps](uint32_t) {
    bool pending = (t.line && !t.line->input.empty()) || !t.console->keys.empty() || !kit.keyQueue.empty();
    if (pending) {
      st->idle = 0;
      return;
    }
    if (st->next < st->steps.size()) {
      const Step& step = st->steps[st->next];
      std::size_t at = std::string::npos;
      if (t.line) {
        at = t.line->output.find(step.after, st->searchFrom);
        if (at != std::string::npos) st->searchFrom = at + step.after.size();
      } else {
        at = ScreenText().find(step.after);
      }
      if (at != std::string::npos) {
        ++st->next;
        if (t.line)
          t.line->Feed(step.keys);
        else
          for (char c : step.keys) t.console->Key(static_cast<uint8_t>(c));
        st->idle = 0;
        return;
      }
    }
    if (++st->idle == sleeps) {
      if (t.line)
        t.line->carrierLost = true;
      else
        t.console->Alt(0x2d);
    }
  };
}

inline void HangUpWhenIdle(TestKit& t, int sleeps = 60) { Script(t, {}, sleeps); }

}  // namespace twk::testing
