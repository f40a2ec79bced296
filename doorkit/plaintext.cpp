// The SysOp's files for callers whose terminals read other codes than the
// files hold: the version of a file made for the caller's emulation, and the
// escape sequences of an ANSI file taken out for a plain-text terminal.
#include <string>

#include "doorkit/kit_internal.h"

namespace twk {

namespace {

constexpr uint8_t kEsc = 27;
constexpr uint8_t kShiftOut = 14;  // ^N, the end of ANSI music

// The widest cursor forward taken as blanks: a whole row.
constexpr int kMaxForward = 80;

bool IsIntermediate(uint8_t b) { return b >= 0x20 && b <= 0x2F; }
bool IsParameter(uint8_t b) { return b >= 0x30 && b <= 0x3F; }
bool IsFinal(uint8_t b) { return b >= 0x40 && b <= 0x7E; }

}  // namespace

void EscapeStripper::Strip(std::string& text) {
  // Most texts of a file hold no escape and begin outside a sequence.
  if (state_ == kText && text.find(static_cast<char>(kEsc)) == std::string::npos) return;
  std::string out;
  out.reserve(text.size());
  for (char c : text) Take(static_cast<uint8_t>(c), out);
  text.swap(out);
}

void EscapeStripper::Take(uint8_t b, std::string& out) {
  switch (state_) {
    case kText:
      if (b == kEsc)
        state_ = kEscape;
      else
        out.push_back(static_cast<char>(b));
      return;
    case kEscape:  // after ESC
      if (b == '[') {
        state_ = kControl;
        count_ = 0;
        plainCount_ = true;
      } else if (b == kEsc || IsIntermediate(b)) {
        // ESC ESC starts afresh; an intermediate waits for the final byte.
      } else if (b >= 0x30 && b <= 0x7E) {
        state_ = kText;  // a two-byte escape (ESC 7, ESC c, ...)
      } else if (b < 0x20) {
        out.push_back(static_cast<char>(b));  // a control byte acts inside a sequence
      } else {
        state_ = kText;  // no sequence: the byte is text
        out.push_back(static_cast<char>(b));
      }
      return;
    case kControl:  // after ESC [
      if (IsParameter(b)) {
        if (b >= '0' && b <= '9' && plainCount_) {
          count_ = count_ * 10 + (b - '0');
          if (count_ > kMaxForward) count_ = kMaxForward;
        } else {
          plainCount_ = false;
        }
      } else if (IsIntermediate(b)) {
        plainCount_ = false;
      } else if (IsFinal(b)) {
        state_ = kText;
        if (b == 'C' && plainCount_) out.append(static_cast<std::size_t>(count_ == 0 ? 1 : count_), ' ');
        if (b == 'M') state_ = kAfterMusicStart;
      } else if (b == kEsc) {
        state_ = kEscape;
      } else if (b < 0x20) {
        out.push_back(static_cast<char>(b));
      } else {
        state_ = kText;  // a broken sequence ends; the byte is text
        out.push_back(static_cast<char>(b));
      }
      return;
    case kAfterMusicStart:  // ESC [ ... M: music when an F follows
      if (b == 'F') {
        state_ = kMusic;
        return;
      }
      state_ = kText;
      Take(b, out);
      return;
    case kMusic:
      if (b == kShiftOut) state_ = kText;
      if (b == kEsc) state_ = kEscape;
      return;
  }
}

std::string FileForCaller(const std::string& name) {
  std::string ext;
  if (kit.emulation == EmulationAscii) ext = "ASC";
  if (kit.emulation >= EmulationAvatar) ext = "AVT";
  if (ext.empty()) return name;
  const std::size_t slash = name.find_last_of('/');
  std::size_t dot = name.find_last_of('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) dot = name.size();
  bool lower = false;  // the extension's letters in lower case ask for "asc"
  for (std::size_t i = dot + 1; i < name.size(); ++i)
    if (name[i] >= 'a' && name[i] <= 'z') lower = true;
  const std::string other = name.substr(0, dot) + "." + (lower ? LowerAscii(ext) : ext);
  return FileExists(other) != 0 ? other : name;
}

}  // namespace twk
