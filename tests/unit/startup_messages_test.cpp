// The status-row text of the door's message table and the copies of the
// caller record in it.
#include <gtest/gtest.h>

#include <string>

#include "startup/caller.h"

namespace twk {
namespace {

CallerInfo Caller(const std::string& graphicsMode) {
  CallerInfo c;
  c.userName = "Ann Lee";
  c.baudText = "2400 Baud";
  c.comPort = "2";
  c.graphicsMode = graphicsMode;
  c.minutesLeft = "45";
  return c;
}

TEST(StartupInfoLine, EmulationLabelAtColumn66) {
  struct Case {
    const char* mode;
    const char* label;  // columns 66 to 72
  } cases[] = {{"", "       "},     {"0", "(ASCII)"}, {"1", " (ANSI)"}, {"2", "  (AVT)"},
               {"3", "  (AVT)"},    {"A", "  (AVT)"}, {"10", "       "}, {"00", "       "},
               {"\x80", "  (AVT)"}, {"1 ", "       "}, {" 1", "       "}};
  for (const auto& c : cases) {
    std::string info = BuildDoorMessages(Caller(c.mode), 0)[msg::infoLine];
    ASSERT_EQ(info.size(), 80u) << c.mode;
    EXPECT_EQ(info.substr(65, 7), c.label) << "'" << c.mode << "'";
    EXPECT_EQ(info.substr(72, 1), " ");
    EXPECT_EQ(info.substr(79, 1), " ");
  }
}

TEST(StartupInfoLine, MultitaskerLabelAtColumn74) {
  const char* labels[] = {" (DOS)", " (WIN)", "  (DV)", "(DDOS)", " (PCM)", "(OS/2)", " (DOS)"};
  for (int code = 0; code <= 6; ++code) {
    std::string info = BuildDoorMessages(Caller("1"), code)[msg::infoLine];
    ASSERT_EQ(info.size(), 80u);
    EXPECT_EQ(info.substr(73, 6), labels[code]) << code;
  }
  EXPECT_EQ(BuildDoorMessages(Caller("1"), -1)[msg::infoLine].substr(73, 6), " (DOS)");
}

TEST(StartupInfoLine, MakerNoticeFillsTheLeftHalf) {
  std::string info = BuildDoorMessages(Caller(""), 0)[msg::infoLine];
  std::string notice = kMakerNotice;
  ASSERT_LE(notice.size(), 40u);
  EXPECT_EQ(info.substr(0, notice.size()), notice);
  EXPECT_EQ(info.substr(notice.size(), 65 - notice.size()), std::string(65 - notice.size(), ' '));
}

TEST(StartupMessages, CallerCopiesAndGreeting) {
  DoorMessages m = BuildDoorMessages(Caller("2"), 0);
  EXPECT_EQ(m[msg::chatHello], "\r\nHello Ann Lee, This Is The SysOp.\r\n");
  EXPECT_EQ(m[msg::statusUserName], "Ann Lee");
  EXPECT_EQ(m[msg::statusBaud], "2400 Baud");
  EXPECT_EQ(m[msg::statusComPort], "2");
  EXPECT_EQ(m[msg::statusGraphics], "2");
  EXPECT_EQ(m[msg::statusMinutes], "45");
  EXPECT_EQ(m[msg::morePrompt].size(), 11u);
  EXPECT_EQ(m[msg::moreErase], std::string(12, '\b'));
  EXPECT_EQ(m[msg::chatEscHint], "\xfe ESC to End Chat Mode\r\n");
}

}  // namespace
}  // namespace twk
