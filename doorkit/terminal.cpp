// The caller's terminal profile.
//
// `ansi-bbs` is a BBS terminal: it gets the bytes the local screen renders,
// in code page 437. `vt` is an xterm-type terminal in UTF-8; for it the
// door's output is translated on its way to the line, byte by byte as the
// local renderer takes it, so that the caller's screen ends up as the
// SysOp's: code page 437 glyphs become UTF-8, a form feed becomes a clear in
// the colour the local screen clears to, a backspace erases where the local
// screen erases, a line that fills column 80 wraps at once, and the text
// window's rows are the terminal's scrolling region. Keys arrive in UTF-8
// and are turned into code page 437 bytes before the kit sees them.
// Transfers never see any of it: the outside programs get the line itself.
#include <cstdlib>
#include <deque>
#include <string>

#include "doorkit/kit_internal.h"

namespace twk {

namespace {

// How long a telnet client has to name its terminal before the door picks
// ansi-bbs: a client that agrees answers at once; one that says nothing at
// all is not waited for longer than a caller would notice.
constexpr int kTerminalTypeWaitMs = 3000;

// Families of xterm-type terminal names: the name itself, or the name
// followed by "-" and a variant ("xterm-256color", "screen-256color").
const char* const kVtFamilies[] = {"xterm", "vt100", "vt102", "vt220", "vt320", "vt420", "vt520", "screen",
                                   "tmux", "linux", "putty", "rxvt", "rxvt-unicode", "konsole", "gnome", "alacritty",
                                   "kitty", "foot", "st", "eterm", "iterm", "iterm2", "wezterm", "mintty", "dtterm"};

// The caller's line with keys typed in UTF-8 turned into code page 437
// bytes: a character the code page has becomes its byte, any other is
// dropped whole (an emoji is no key at all), and so is a malformed sequence.
// Everything else passes to the line underneath.
class Utf8KeysLine : public CallerLine {
 public:
  explicit Utf8KeysLine(std::unique_ptr<CallerLine> inner) : inner_(std::move(inner)) {}

  void PurgeInput() override {
    inner_->PurgeInput();
    keys_.clear();
    need_ = 0;
  }
  bool CharWaiting() override {
    Pull();
    return !keys_.empty();
  }
  bool InputBuffered() override { return !keys_.empty() || inner_->InputBuffered(); }
  uint8_t ReadChar() override {
    if (keys_.empty()) Pull();
    if (keys_.empty()) return 0;
    const uint8_t c = keys_.front();
    keys_.pop_front();
    return c;
  }
  bool CarrierLost() override { return inner_->CarrierLost(); }
  void SetDtr(bool on) override { inner_->SetDtr(on); }
  void Send(std::string_view bytes) override { inner_->Send(bytes); }
  void Flush() override { inner_->Flush(); }
  void Release() override { inner_->Release(); }
  void Reclaim() override {
    inner_->Reclaim();
    need_ = 0;  // what the transfer left half-typed is not a key
  }
  void GiveUp() override { inner_->GiveUp(); }
  int PollFd() const override { return inner_->PollFd(); }
  std::string ChildLineSpec() const override { return inner_->ChildLineSpec(); }
  std::vector<int> ChildInheritFds() const override { return inner_->ChildInheritFds(); }
  void Close() override { inner_->Close(); }
  std::string TerminalType(int waitMs, bool& asked) override { return inner_->TerminalType(waitMs, asked); }

 private:
  void Pull() {
    while (keys_.size() < 4096 && inner_->CharWaiting()) Take(inner_->ReadChar());
  }

  void Take(uint8_t b) {
    if (need_ > 0) {
      if ((b & 0xC0) == 0x80) {
        code_ = (code_ << 6) | (b & 0x3F);
        if (--need_ == 0) Finish();
        return;
      }
      need_ = 0;  // cut short: drop it, and take b afresh
    }
    if (b < 0x80) {
      keys_.push_back(b);
    } else if ((b & 0xE0) == 0xC0) {
      Start(b & 0x1F, 1, 0x80);
    } else if ((b & 0xF0) == 0xE0) {
      Start(b & 0x0F, 2, 0x800);
    } else if ((b & 0xF8) == 0xF0) {
      Start(b & 0x07, 3, 0x10000);
    }  // a stray continuation or an invalid lead byte is dropped
  }

  void Start(char32_t bits, int need, char32_t least) {
    code_ = bits;
    need_ = need;
    least_ = least;
  }

  void Finish() {
    if (code_ < least_) return;  // an overlong form
    const int b = UnicodeToCp437(code_);
    if (b >= 0x80) keys_.push_back(static_cast<uint8_t>(b));
  }

  std::unique_ptr<CallerLine> inner_;
  std::deque<uint8_t> keys_;
  char32_t code_ = 0;
  char32_t least_ = 0;
  int need_ = 0;
};

}  // namespace

int16_t TerminalProfileForName(const std::string& terminalName) {
  const std::string name = LowerAscii(terminalName);
  for (const char* family : kVtFamilies) {
    const std::string f = family;
    if (name == f || (name.size() > f.size() && name.compare(0, f.size(), f) == 0 && name[f.size()] == '-'))
      return TerminalVt;
  }
  return TerminalAnsiBbs;
}

std::string ParseTerminalSetting(const std::string& value, TerminalSetting& setting) {
  if (value.empty() || value == "auto")
    setting = TerminalSetting::Auto;
  else if (value == "ansi-bbs")
    setting = TerminalSetting::AnsiBbs;
  else if (value == "vt")
    setting = TerminalSetting::Vt;
  else
    return "unknown value (use ansi-bbs, vt or auto)";
  return "";
}

namespace {
std::string TerminalSettingText() {
  const char* v = std::getenv("TWK_TERMINAL");
  return v ? v : "";
}
}  // namespace

bool TerminalSettingAsks() {
  TerminalSetting setting;
  return ParseTerminalSetting(TerminalSettingText(), setting).empty() && setting == TerminalSetting::Auto;
}

void ChooseTerminalProfile() {
  kit.terminal = TerminalAnsiBbs;
  if (kit.localOnly != 0 || !kit.line) return;
  const std::string value = TerminalSettingText();
  TerminalSetting setting;
  const std::string why = ParseTerminalSetting(value, setting);
  if (!why.empty()) throw FatalError("TWK_TERMINAL=\"" + value + "\": " + why);
  std::string reason;
  if (setting != TerminalSetting::Auto) {
    kit.terminal = setting == TerminalSetting::Vt ? TerminalVt : TerminalAnsiBbs;
    reason = "TWK_TERMINAL=" + value;
  } else {
    bool asked = false;
    const std::string name = kit.line->TerminalType(kTerminalTypeWaitMs, asked);
    if (!asked) {
      reason = "auto, and the caller's line is not a telnet line the door speaks itself";
    } else if (name.empty()) {
      reason = "auto, and the telnet client named no terminal type";
    } else {
      kit.terminal = TerminalProfileForName(name);
      reason = "auto, and the telnet client's terminal type is \"" + name + "\"";
    }
  }
  if (kit.terminal == TerminalVt && kit.emulation >= EmulationAvatar) {
    kit.terminal = TerminalAnsiBbs;
    reason += ", but the caller's emulation is AVATAR";
  }
  // The vt profile's clears, erases and scrolling region are ANSI codes,
  // which a plain-text caller never gets.
  if (kit.terminal == TerminalVt && kit.emulation == EmulationAscii) {
    kit.terminal = TerminalAnsiBbs;
    reason += ", but the caller's emulation is plain text";
  }
  NoteToSystemLog(std::string("terminal profile ") + (kit.terminal == TerminalVt ? "vt" : "ansi-bbs") + " (" +
                  reason + ")");
  if (kit.terminal != TerminalVt) return;
  kit.line = std::make_unique<Utf8KeysLine>(std::move(kit.line));
  // The SysOp's status row says so, in the blank stretch before the
  // emulation label.
  std::string& info = kit.messages[msg::infoLine];
  const std::string label = "VT UTF-8";
  if (info.size() >= 65) info.replace(65 - label.size(), label.size(), label);
}

void StartTerminalProfile() {
  if (kit.terminal != TerminalVt || kit.textRows >= ScreenBuffer::kRows) return;
  // The door's text window is the terminal's scrolling region.
  SendToCaller("\x1b[1;" + std::to_string(kit.textRows) + "r");
}

void EndTerminalProfile() {
  if (kit.terminal != TerminalVt || !kit.line || kit.textRows >= ScreenBuffer::kRows) return;
  // The whole screen scrolls again; the cursor stays where the call left it.
  kit.line->Send("\x1b" "7\x1b[r\x1b" "8");
}

std::string TranslateForVt(const std::string& text) {
  std::string out;
  out.reserve(text.size() + text.size() / 4);
  std::string one(1, '\0');
  for (char c : text) {
    const auto b = static_cast<uint8_t>(c);
    const bool ground = kit.parseState == Ground;
    const int16_t col = kit.cursorCol;
    one[0] = c;
    RenderText(one);
    if (!ground) {  // inside a sequence: the terminal takes it as it is
      out.push_back(c);
      continue;
    }
    switch (b) {
      case 27:  // a sequence starts
      case 13:
      case 10:
        out.push_back(c);
        continue;
      case 12:
        // The local screen clears its window to attribute 3 (cyan on
        // black); the clear is followed by a home (see SendToCaller).
        out += "\x1b[0;36m\x1b[2J";
        continue;
      case 8:
        if (col > kit.windowLeft) out += "\x08 \x08";  // the local screen blanks the cell
        continue;
      case 9:
        if (kit.cursorCol > col) out += "\x1b[" + std::to_string(kit.cursorCol - col) + "C";
        continue;
      default:
        break;
    }
    if (kit.parseState != Ground) {  // an AVATAR code the local screen takes
      out.push_back(c);
      continue;
    }
    AppendCp437AsUtf8(out, b);
    // The local screen wraps at once when column 80 is filled; an
    // xterm-type terminal waits for the next character: go there now.
    if (col == kit.windowRight && kit.cursorCol == kit.windowLeft) out += "\r\n";
  }
  return out;
}

}  // namespace twk
