// The whole start-up over the in-memory platform: drop file, KitStart, logo,
// title and the wait for Enter, up to the hand-over to the application.
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "startup/caller.h"
#include "tests/support/fake_platform.h"
#include "tests/support/scratch_dir.h"

namespace twk {
namespace {

using testing::FakeClock;
using testing::FakeConsole;
using testing::FakeLine;
using testing::ScratchDir;

// Runs DoorMain in a scratch start folder (no TWK.CFG there, so the
// application stops at once with its report) with the kit over fakes.
class StartupRun : public ::testing::Test {
 protected:
  void SetUp() override {
    char buf[4096];
    ASSERT_NE(::getcwd(buf, sizeof buf), nullptr);
    oldDir_ = buf;
    ASSERT_EQ(::chdir(dir_.path().c_str()), 0);
    kit.~KitState();
    new (&kit) KitState();
    auto l = std::make_unique<FakeLine>();
    line_ = l.get();
    kit.line = std::move(l);
    auto c = std::make_unique<FakeConsole>();
    console_ = c.get();
    kit.console = std::move(c);
    auto t = std::make_unique<FakeClock>();
    clock_ = t.get();
    clock_->ticks = 100000;
    kit.timer = std::move(t);
    std::vector<std::string> lines(20, "X");
    lines[0] = "COM1:";
    lines[1] = "2400";
    lines[9] = "ANN O'NEIL";
    lines[18] = "30";
    lines[19] = "GR";
    dropFile_ = dir_.WriteLines("door.sys", lines);
    ::unsetenv("TWK_SCREEN_DUMP");
  }
  void TearDown() override {
    ::unsetenv("TWK_SCREEN_DUMP");
    kit.~KitState();
    new (&kit) KitState();
    ASSERT_EQ(::chdir(oldDir_.c_str()), 0);
  }
  int Run() {
    std::vector<char*> argv{const_cast<char*>("twk"), dropFile_.data(), nullptr};
    ::testing::internal::CaptureStderr();
    int code = DoorMain(2, argv.data());
    err_ = ::testing::internal::GetCapturedStderr();
    return code;
  }
  static std::string Row(int row) {
    std::string s;
    for (int c = 1; c <= 80; ++c) s.push_back(static_cast<char>(kit.screen.at(row, c).ch));
    return s;
  }
  static std::string Screen() {
    std::string s;
    for (int r = 1; r <= 25; ++r) s += Row(r) + "\n";
    return s;
  }

  ScratchDir dir_;
  std::string oldDir_, dropFile_, err_;
  FakeLine* line_ = nullptr;
  FakeConsole* console_ = nullptr;
  FakeClock* clock_ = nullptr;
};

TEST_F(StartupRun, TitleWaitsForEnterThenTheApplicationStarts) {
  dir_.Write("CXLOGO.ANS", "TARNWICK LOGO\r\n");
  line_->Feed("x \x1b");
  line_->Feed("\r");
  EXPECT_EQ(Run(), 1);  // no TWK.CFG in the start folder
  EXPECT_NE(err_.find("twk: "), std::string::npos) << err_;
  EXPECT_NE(err_.find("TWK.CFG"), std::string::npos) << err_;
  const std::string& sent = line_->output;
  std::size_t logo = sent.find("TARNWICK LOGO");
  std::size_t version = sent.find(kVersionLine);
  std::size_t notice = sent.find(kMakerNotice);
  std::size_t prompt = sent.find("Press [Enter] To Continue.");
  ASSERT_NE(logo, std::string::npos) << sent;
  ASSERT_NE(version, std::string::npos) << sent;
  ASSERT_NE(notice, std::string::npos) << sent;
  ASSERT_NE(prompt, std::string::npos) << sent;
  EXPECT_LT(logo, version);
  EXPECT_LT(version, notice);
  EXPECT_LT(notice, prompt);
  // The caller is told in a word that the door cannot go on (the details are
  // for the SysOp only), and the line goes back to the BBS.
  EXPECT_NE(sent.find("\r\n\r\nSorry, this door cannot run right now. Please tell the SysOp.\r\n"),
            std::string::npos);
  EXPECT_EQ(sent.find("TWK.CFG"), std::string::npos);
  std::string screen = Screen();
  EXPECT_NE(screen.find("Returning To BBS..."), std::string::npos) << screen;
  // The emulation label of the DOOR.SYS "GR" line is ANSI.
  EXPECT_NE(screen.find(" (ANSI)"), std::string::npos) << screen;
  EXPECT_NE(screen.find("Press [Enter] To Continue."), std::string::npos) << screen;
}

TEST_F(StartupRun, KeysOtherThanEnterKeepTheTitleUntilTheCallEnds) {
  dir_.Write("CXLOGO.ANS", "LOGO\r\n");
  line_->Feed("abc \n");
  console_->Key('q');
  clock_->onSleep = [this](uint32_t) {
    if (clock_->sleeps > 50) line_->carrierLost = true;
  };
  EXPECT_EQ(Run(), 0);  // carrier lost at the title: an end of call, exit 0
  EXPECT_EQ(err_.find("TWK.CFG"), std::string::npos) << "application started: " << err_;
  EXPECT_NE(Screen().find("Press [Enter] To Continue."), std::string::npos);
}

TEST_F(StartupRun, MissingLogoIsNotAnError) {
  line_->Feed("\r");
  EXPECT_EQ(Run(), 1);
  EXPECT_NE(line_->output.find("Data File Not Found."), std::string::npos) << line_->output;
  EXPECT_NE(line_->output.find("Press [Enter] To Continue."), std::string::npos);
  EXPECT_NE(err_.find("TWK.CFG"), std::string::npos) << err_;
}

TEST_F(StartupRun, ScreenDumpIsWrittenOnExit) {
  std::string dump = dir_.path() + "/screen.txt";
  ::setenv("TWK_SCREEN_DUMP", dump.c_str(), 1);
  line_->Feed("\r");
  Run();
  std::ifstream in(dump, std::ios::binary);
  ASSERT_TRUE(in.good()) << "no screen dump at " << dump;
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_NE(text.str().find("Press [Enter] To Continue."), std::string::npos);
}

}  // namespace
}  // namespace twk
