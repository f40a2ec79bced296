// Node diffs and the list CRC-16: the application of a diff against a plain
// reference interpreter of the three commands, edit scripts whose result is
// known (copies only, and copies, skips and additions under a new first line
// whose CRC holds), and twk-update's intake of a diff in a real folder: a
// result is written only whole and with its CRC holding, and a refusal names
// the diff, a line and a reason and leaves every file as it was.
//
// Input: a flags byte, two bytes of old-list length, the old list's bytes,
// then the diff's bytes, which also steer the generated edit scripts.
#include <algorithm>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "app/nodelist/nodediff.h"
#include "tests/fuzz/fuzz_common.h"
#include "update/incoming.h"

namespace {

using twk::fuzz::Input;
using twk::fuzz::ReferenceLines;
using twk::fuzz::ScratchDir;
using Lines = std::vector<std::string>;

// CRC-16, polynomial 0x1021, most significant bit first, from 0: one bit at
// a time.
std::uint16_t ReferenceCrc(const std::string& bytes, std::uint16_t crc = 0) {
  for (unsigned char b : bytes) {
    crc = static_cast<std::uint16_t>(crc ^ (b << 8));
    for (int k = 0; k < 8; ++k)
      crc = static_cast<std::uint16_t>(crc & 0x8000 ? (crc << 1) ^ 0x1021 : crc << 1);
  }
  return crc;
}

// The first line ends in ": n" (blanks allowed around n), n at most 65535
// in at most five digits.
bool ReferenceClaim(const std::string& first, std::uint16_t& crc) {
  std::string s = first;
  while (!s.empty() && s.back() == ' ') s.pop_back();
  std::string digits;
  while (!s.empty() && s.back() >= '0' && s.back() <= '9') {
    digits.insert(digits.begin(), s.back());
    s.pop_back();
  }
  while (!s.empty() && s.back() == ' ') s.pop_back();
  if (digits.empty() || digits.size() > 5 || s.empty() || s.back() != ':') return false;
  const long v = std::stol(digits);
  if (v > 0xffff) return false;
  crc = static_cast<std::uint16_t>(v);
  return true;
}

// Whether a list's bytes hold: the CRC of everything after the first line's
// end up to the first byte 26 equals the first line's claim.
bool ReferenceHolds(const std::string& bytes) {
  std::string body = bytes.substr(0, bytes.find('\x1a'));
  // A first line that never ends has nothing after it, whose CRC is 0.
  const std::size_t end = std::min(body.find_first_of("\r\n"), body.size());
  const std::string first = body.substr(0, end);
  std::size_t from = std::min(end + 1, body.size());
  if (end < body.size() && body[end] == '\r' && from < body.size() && body[from] == '\n') ++from;
  std::uint16_t claimed;
  return ReferenceClaim(first, claimed) && claimed == ReferenceCrc(body.substr(from));
}

// The diff read as the rules say: the first line equals the old list's;
// then commands "A", "C" or "D" and a count of one to nine digits, walking
// the old list from its first line, which they must use up exactly. On a
// refusal `faultLine` is the diff's line at fault (1 for the first; the
// command's own line; one past the end when the old list is left over).
bool ReferenceApply(const Lines& old, const Lines& diff, Lines& out, long long& faultLine) {
  out.clear();
  faultLine = 1;
  if (diff.empty() || old.empty() || diff[0] != old[0]) return false;
  std::size_t d = 1, o = 0;
  while (d < diff.size()) {
    const std::string& cmd = diff[d];
    faultLine = static_cast<long long>(d) + 1;
    ++d;
    if (cmd.size() < 2 || cmd.size() > 10 || (cmd[0] != 'A' && cmd[0] != 'C' && cmd[0] != 'D')) return false;
    std::size_t count = 0;
    for (std::size_t i = 1; i < cmd.size(); ++i) {
      if (cmd[i] < '0' || cmd[i] > '9') return false;
      count = count * 10 + static_cast<std::size_t>(cmd[i] - '0');
    }
    if (cmd[0] == 'A') {
      if (count > diff.size() - d) return false;
      out.insert(out.end(), diff.begin() + static_cast<long>(d), diff.begin() + static_cast<long>(d + count));
      d += count;
    } else {
      if (count > old.size() - o) return false;
      if (cmd[0] == 'C')
        out.insert(out.end(), old.begin() + static_cast<long>(o), old.begin() + static_cast<long>(o + count));
      o += count;
    }
  }
  faultLine = static_cast<long long>(diff.size()) + 1;
  return o == old.size();
}

std::string Joined(const Lines& lines);

// A source that hands out its bytes in pieces of at most `piece` bytes, so
// that lines, CR LF pairs and commands fall across the applier's blocks.
twk::ByteSource Pieces(const std::string& bytes, std::size_t piece, std::size_t& at) {
  return [&bytes, piece, &at](char* buf, std::size_t n) {
    const std::size_t k = std::min({n, piece, bytes.size() - at});
    bytes.copy(buf, k, at);
    at += k;
    return k;
  };
}

// Runs the streaming applier over the bytes of the old list and the diff,
// given in pieces, and checks it against the reference interpreter of their
// lines: the same answer, the same bytes written, the same line at fault,
// and the CRC of what was written as the reference computes it.
bool ApplyChecked(const std::string& oldBytes, const std::string& diffBytes, Lines& out, std::size_t piece) {
  const Lines old = ReferenceLines(oldBytes), diff = ReferenceLines(diffBytes);
  std::size_t o = 0, d = 0;
  twk::DiffFault fault;
  twk::DiffResult result;
  std::string written;
  const bool ok = twk::ApplyNodeDiff(Pieces(oldBytes, piece, o), Pieces(diffBytes, piece, d),
                                     [&](const char* p, std::size_t n) {
                                       written.append(p, n);
                                       FUZZ_CHECK(written.size() <= 2 * (oldBytes.size() + diffBytes.size()) + 2,
                                                  "the result outgrows its sources");
                                     },
                                     fault, result);
  Lines want;
  long long wantLine;
  const bool wantOk = ReferenceApply(old, diff, want, wantLine);
  FUZZ_CHECK(ok == wantOk, ok ? "applied a diff the rules refuse" : "refused a diff: " + fault.reason);
  out = want;
  if (ok) {
    FUZZ_CHECK(written == Joined(want), "the result differs from the reference");
    FUZZ_CHECK(result.lines == static_cast<long long>(want.size()), "the count of lines written");
    FUZZ_CHECK((result.crc == twk::ListCrc::Matches) == ReferenceHolds(written), "the CRC of the result");
    FUZZ_CHECK((result.crc == twk::ListCrc::Matches) == (twk::CheckListBytes(written) == twk::ListCrc::Matches),
               "the CRC of the result against the list check");
  } else {
    FUZZ_CHECK(fault.line == wantLine, "fault at line " + std::to_string(fault.line) + ", expected " +
                                           std::to_string(wantLine) + ": " + fault.reason);
    FUZZ_CHECK(!fault.reason.empty(), "a refusal without a reason");
  }
  return ok;
}

std::string Joined(const Lines& lines) {
  std::string s;
  for (const std::string& l : lines) s += l + "\r\n";
  return s;
}

// A line of text for the diff: no line ends and no byte 26 in it.
std::string PlainLine(Input& g) {
  std::string s = g.Text(40);
  for (char& c : s)
    if (c == '\r' || c == '\n' || c == 26) c = ' ';
  return s;
}

using Folder = std::map<std::string, std::string>;

Folder Snapshot(const ScratchDir& dir) {
  Folder f;
  DIR* d = ::opendir(dir.path().c_str());
  FUZZ_CHECK(d != nullptr, "cannot read the scratch folder");
  while (dirent* e = ::readdir(d)) {
    const std::string n = e->d_name;
    if (n == "." || n == "..") continue;
    std::string bytes;
    int fd = ::open(dir.File(n).c_str(), O_RDONLY | O_CLOEXEC);
    FUZZ_CHECK(fd >= 0, "cannot open " + n);
    char buf[4096];
    for (ssize_t r; (r = ::read(fd, buf, sizeof buf)) > 0;) bytes.append(buf, static_cast<std::size_t>(r));
    ::close(fd);
    f[n] = bytes;
  }
  ::closedir(d);
  return f;
}

// Puts the old list and the diff in a folder of their own and lets the
// intake take the diff in. Either the result, exactly `want` (or, with
// mayRefuse, a refusal), is NODELIST.008 beside the files that were there,
// or nothing changed and the one fault names the diff, a line and why.
// The diff's lines as read from its file are `diffLines`.
void Intake(const std::string& oldBytes, const std::string& diffBytes, const Lines& diffLines,
            bool expectApplied, const std::string& want, long long wantLine) {
  ScratchDir& dir = ScratchDir::Get();
  dir.Clear();
  dir.Write("NODELIST.001", oldBytes);
  dir.Write("NODEDIFF.008", diffBytes);
  const Folder before = Snapshot(dir);
  const twk::IncomingReport r = twk::TakeIncoming(dir.path(), "NODELIST", "NODEDIFF");
  Folder after = Snapshot(dir);
  if (expectApplied) {
    FUZZ_CHECK(r.faults.empty(), "refused a whole diff whose CRC holds: " + r.faults.front());
    FUZZ_CHECK(after.count("NODELIST.008") && after["NODELIST.008"] == want, "the written list differs");
    after.erase("NODELIST.008");
    FUZZ_CHECK(after == before, "the intake changed other files");
    return;
  }
  FUZZ_CHECK(after == before, "a refused diff changed the folder");
  FUZZ_CHECK(r.faults.size() == 1, "a refusal gives one fault");
  const std::string& f = r.faults.front();
  FUZZ_CHECK(f.rfind("NODEDIFF.008 ", 0) == 0, "the fault does not name the diff: " + f);
  const std::size_t at = f.find(") line ");
  FUZZ_CHECK(at != std::string::npos, "the fault names no line: " + f);
  const long long line = std::atoll(f.c_str() + at + 7);
  FUZZ_CHECK(line >= 1 && line <= static_cast<long long>(diffLines.size()) + 1, "the fault's line is outside the diff: " + f);
  if (wantLine > 0) FUZZ_CHECK(line == wantLine, "the fault names another line: " + f);
  const std::size_t colon = f.find(": ", at);
  FUZZ_CHECK(colon != std::string::npos && colon + 2 < f.size(), "the fault gives no reason: " + f);
}

// The new list's bytes as the intake writes them: its lines with CR LF, and
// the old list's closing byte 26 when it had one.
std::string Written(const Lines& lines, const std::string& oldBytes) {
  return Joined(lines) + (!oldBytes.empty() && oldBytes.back() == 26 ? "\x1a" : "");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  static const bool checked = [] {
    const std::string check = "123456789";
    FUZZ_CHECK(twk::Crc16(check.data(), check.size()) == 0x31C3, "CRC-16 check value");
    FUZZ_CHECK(ReferenceCrc(check) == 0x31C3, "reference CRC-16 check value");
    return true;
  }();
  (void)checked;

  Input in(data, size);
  const uint8_t flags = in.Byte();
  const std::string oldBytes = in.Bytes(static_cast<std::size_t>(in.Range(0, 8191)));
  const std::string diffBytes = in.Rest();
  const Lines old = ReferenceLines(oldBytes);
  const Lines diff = ReferenceLines(diffBytes);

  // The CRC, whole and carried on over two pieces.
  const std::size_t cut = diffBytes.empty() ? 0 : flags % (diffBytes.size() + 1);
  const std::uint16_t whole = twk::Crc16(diffBytes.data(), diffBytes.size());
  FUZZ_CHECK(whole == ReferenceCrc(diffBytes), "CRC-16 differs from the reference");
  FUZZ_CHECK(twk::Crc16(diffBytes.data() + cut, diffBytes.size() - cut, twk::Crc16(diffBytes.data(), cut)) == whole,
             "CRC-16 carried over two pieces");
  FUZZ_CHECK((twk::CheckListBytes(oldBytes) == twk::ListCrc::Matches) == ReferenceHolds(oldBytes),
             "the list check differs from the reference");

  // The diff as it is.
  Lines out;
  long long wantLine;
  const std::size_t piece = 1 + (flags >> 2) % 23;
  const bool rawOk = ApplyChecked(oldBytes, diffBytes, out, piece);
  {
    Lines want;
    ReferenceApply(old, diff, want, wantLine);
  }
  if (flags & 1) {
    const std::string written = Written(out, oldBytes);
    const bool applies = rawOk && ReferenceHolds(written);
    Intake(oldBytes, diffBytes, diff, applies, written, rawOk ? 0 : wantLine);
  }
  if (old.empty()) return 0;

  Input g(reinterpret_cast<const uint8_t*>(diffBytes.data()), diffBytes.size());

  // Copies alone, in runs the input chooses, give the old list back.
  {
    Lines copies{old[0]};
    for (std::size_t left = old.size(); left > 0;) {
      const std::size_t k = std::min<std::size_t>(left, 1 + g.Byte() % 200);
      copies.push_back("C" + std::to_string(k));
      left -= k;
    }
    FUZZ_CHECK(ApplyChecked(oldBytes, Joined(copies), out, piece) && out == old,
               "copying the whole list does not give it back");
  }

  // A new first line with the CRC of the new body, then copies, skips and
  // additions the input chooses: the result is known line for line.
  Lines script{old[0], "D1", "A1", ""};
  Lines body;
  for (std::size_t o = 1; o < old.size() || (g.left() > 0 && g.Byte() % 4 == 0);) {
    // Past the end of the input, the rest of the old list is copied.
    const int op = o >= old.size() ? 0 : g.empty() ? 1 : g.Byte() % 3;
    std::size_t k = 1 + g.Byte() % 8;
    if (op == 0) {
      script.push_back("A" + std::to_string(k));
      for (std::size_t i = 0; i < k; ++i) {
        script.push_back(PlainLine(g));
        body.push_back(script.back());
      }
      if (o >= old.size()) break;
      continue;
    }
    k = std::min(k, old.size() - o);
    script.push_back((op == 1 ? "C" : "D") + std::to_string(k));
    if (op == 1) body.insert(body.end(), old.begin() + static_cast<long>(o), old.begin() + static_cast<long>(o + k));
    o += k;
  }
  script[3] = ";A Fuzz list for day 8 : " + std::to_string(ReferenceCrc(Joined(body)));
  Lines want{script[3]};
  want.insert(want.end(), body.begin(), body.end());
  FUZZ_CHECK(ApplyChecked(oldBytes, Joined(script), out, piece) && out == want, "the edit script's result");
  if (flags & 2) {
    const std::string scriptBytes = Joined(script);
    Intake(oldBytes, scriptBytes, script, true, Written(want, oldBytes), 0);
  }
  return 0;
}
