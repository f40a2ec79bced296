// TWK.CFG, TWK.DAT and the node-list finder over a real directory.
//
// Input: a flags byte, a length-prefixed TWK.CFG, a length-prefixed TWK.DAT,
// then directory entries (kind byte, name) until the input ends. Checked:
// the settings are the lines of the file or a FatalError names the file;
// TWK.DAT gives its first number or nothing; the finder picks the list
// (NODELIST in any letter case, a dot and a day of the year in three
// digits) of the greatest day (first by name on ties; days that span the new
// year ranked as such), never a folder or a name of any other form, or says
// there is none.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "app/nodelist/nodelist.h"
#include "doorkit/textio.h"
#include "tests/fuzz/fuzz_common.h"

namespace {

using twk::fuzz::Input;
using twk::fuzz::ReferenceLines;
using twk::fuzz::ScratchDir;

// The extension's value: blanks (and tabs) skipped, a sign, digits. Digit
// runs too long for 64 bits count as the greatest 64-bit value.
struct Value {
  bool negative = false;
  std::string digits;  // without leading zeros
};

Value ValueOf(const std::string& ext) {
  std::size_t i = 0;
  while (i < ext.size() && (ext[i] == ' ' || ext[i] == '\t')) ++i;
  Value v;
  if (i < ext.size() && (ext[i] == '+' || ext[i] == '-')) v.negative = ext[i++] == '-';
  for (; i < ext.size() && ext[i] >= '0' && ext[i] <= '9'; ++i)
    if (!(v.digits.empty() && ext[i] == '0')) v.digits.push_back(ext[i]);
  if (v.digits.empty()) v.negative = false;
  static const std::string kMax = "9223372036854775807";
  if (v.digits.size() > kMax.size() || (v.digits.size() == kMax.size() && v.digits > kMax)) v.digits = kMax;
  return v;
}

std::string CleanName(std::string name) {
  std::string out;
  for (char c : name)
    if (c != '/' && c != '\0') out.push_back(c);
  if (out.size() > 200) out.resize(200);
  return out;
}

// The upper case of an a-z letter; any other byte as it is.
char Upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; }

// A directory entry's name, made so that whether it names a list is known
// from the way it was made, never by asking a copy of the finder's rule: a
// list is the stem in any letter case, a dot and the day of the year in
// three digits. `day` gets the list's day (1 to 366), 0 for any other name;
// `ext` the extension after "NODELIST." where the name has that form.
std::string MakeName(Input& in, uint8_t kind, int& day, std::string& ext, bool& hasExt) {
  day = 0;
  hasExt = false;
  if (!(kind & 2)) {
    // Any name not beginning with the stem's first letter.
    std::string name = CleanName(in.Text(24));
    if (!name.empty() && Upper(name[0]) == 'N') name[0] = 'm';
    return name;
  }
  std::string stem = "NODELIST";  // in a random letter case
  for (std::size_t i = 0; i < 8; ++i)
    if ((kind >> (i % 6)) & 4) stem[i] = static_cast<char>(stem[i] + 32);
  if (kind & 1) {
    // Any extension: a list when it is a day in three digits.
    ext = CleanName(in.Text(12));
    hasExt = true;
    if (ext.size() == 3 && ext.find_first_not_of("0123456789") == std::string::npos && ext >= "001" &&
        ext <= "366")
      day = std::stoi(ext);
    return stem + "." + ext;
  }
  auto notIn = [](char c, const char* refused, char instead) {
    return (c == '\0' || std::strchr(refused, c)) ? instead : c;
  };
  switch (in.Byte() % 6) {
    case 0: {  // a list
      day = in.Range(1, 366);
      char digits[4];
      std::snprintf(digits, sizeof digits, "%03d", day);
      ext = digits;
      hasExt = true;
      return stem + "." + ext;
    }
    case 1:  // the stem alone
      return stem;
    case 5: {  // three digits that are no day: 000, 367, or up to 999
      const int pick = in.Byte() % 3;
      const int n = pick == 0 ? 0 : pick == 1 ? 367 : in.Range(368, 999);
      char digits[4];
      std::snprintf(digits, sizeof digits, "%03d", n);
      return stem + "." + digits;
    }
    case 2:  // the stem, then something other than a dot
      return stem + notIn(static_cast<char>(in.Byte()), "./", '_') + CleanName(in.Text(4));
    case 3: {  // one letter of the stem another byte
      const std::size_t at = in.Byte() % 8;
      char c = notIn(static_cast<char>(in.Byte()), "/", '_');
      if (Upper(c) == Upper(stem[at])) c = '_';
      stem[at] = c;
      return stem + ".123";
    }
    default:  // a byte before the stem
      return std::string(1, notIn(static_cast<char>(in.Byte()), "/", 'X')) + stem + ".123";
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  Input in(data, size);
  const uint8_t flags = in.Byte();
  const int needed = (flags & 1) ? 5 : 3;
  const std::string cfg = in.Bytes(static_cast<std::size_t>(in.Range(0, 1023)));
  const std::string dat = in.Text();

  ScratchDir& dir = ScratchDir::Get();
  dir.Clear();

  // TWK.CFG.
  dir.Write("TWK.CFG", cfg);
  const std::vector<std::string> lines = ReferenceLines(cfg);
  try {
    twk::Config c = twk::ReadConfig(dir.File("TWK.CFG"), needed);
    FUZZ_CHECK(lines.size() >= static_cast<std::size_t>(needed), "a short TWK.CFG must be refused");
    FUZZ_CHECK(c.nodeListDir == lines[0] && c.resultFilePath == lines[1] && c.homeDir == lines[2],
               "settings are lines 1 to 3 whole");
    FUZZ_CHECK(c.bbsName == (needed == 5 ? lines[4] : std::string()), "the board name is line 5");
  } catch (const twk::FatalError& e) {
    FUZZ_CHECK(lines.size() < static_cast<std::size_t>(needed), std::string("refused: ") + e.what());
    FUZZ_CHECK(std::string(e.what()).find("TWK.CFG") != std::string::npos, "the error names TWK.CFG");
  }
  // A missing TWK.CFG is an error too, not a crash.
  bool missingRefused = false;
  try {
    twk::ReadConfig(dir.File("NO.CFG"), needed);
  } catch (const twk::FatalError&) {
    missingRefused = true;
  }
  FUZZ_CHECK(missingRefused, "a missing TWK.CFG is refused");

  // TWK.DAT: the first number of its first line.
  dir.Write("TWK.DAT", dat);
  long long count = -12345;
  const bool haveCount = twk::ReadDat(dir.path(), count);
  {
    std::vector<std::string> d = ReferenceLines(dat);
    std::string first = d.empty() ? std::string() : d[0];
    std::size_t i = first.find_first_not_of(" \t");
    std::string t = i == std::string::npos ? std::string() : first.substr(i);
    std::size_t j = (!t.empty() && (t[0] == '+' || t[0] == '-')) ? 1 : 0;
    const bool isNumber = j < t.size() && t[j] >= '0' && t[j] <= '9';
    FUZZ_CHECK(haveCount == isNumber, "TWK.DAT [" + first + "]");
    if (isNumber) {
      std::size_t k = j;
      while (k < t.size() && t[k] >= '0' && t[k] <= '9' && k < j + 18) ++k;
      const bool shortNumber = k == t.size() || t[k] < '0' || t[k] > '9';
      if (shortNumber) {
        long long want = std::stoll(t.substr(0, k));
        FUZZ_CHECK(count == want, "TWK.DAT value of [" + first + "]");
      }
    }
  }
  // What WriteDat writes, ReadDat reads back.
  const long long n = static_cast<long long>(flags) * 1000003LL + dat.size();
  twk::WriteDat(dir.path(), n);
  long long back = -1;
  FUZZ_CHECK(twk::ReadDat(dir.path(), back) && back == n, "TWK.DAT round trip");

  // The node-list folder.
  const std::string listDir = dir.File("lists");
  ::mkdir(listDir.c_str(), 0755);
  struct Candidate {
    std::string name;
    int day;
  };
  std::vector<Candidate> candidates;
  std::vector<std::string> named;  // the extensions of every NODELIST.* file
  while (!in.empty()) {
    const uint8_t kind = in.Byte();
    int day;
    std::string ext;
    bool hasExt;
    const std::string name = MakeName(in, kind, day, ext, hasExt);
    if (name.empty() || name == "." || name == "..") continue;
    const std::string p = listDir + "/" + name;
    struct stat st;
    if (::lstat(p.c_str(), &st) == 0) continue;  // already made
    const bool folder = (kind & 0xC0) == 0xC0;
    if (folder) {
      if (::mkdir(p.c_str(), 0755) != 0) continue;
    } else {
      ScratchDir::WriteFile(p, name);
    }
    if (folder) continue;
    if (hasExt) named.push_back(ext);
    if (day) candidates.push_back({name, day});
  }

  std::string chosen;
  bool none = false;
  try {
    chosen = twk::NodeListScan(listDir);
  } catch (const twk::FatalError&) {
    none = true;
  }
  FUZZ_CHECK(none == candidates.empty(), "the finder finds a node list exactly when there is one");
  if (!none) {
    // Days that span more than 182: the days more than 182 below the
    // largest are the new year's and count as a year (366) later. The
    // greatest wins, the first by name on ties.
    int lo = 1000, hi = -1;
    for (const Candidate& c : candidates) {
      lo = std::min(lo, c.day);
      hi = std::max(hi, c.day);
    }
    auto rank = [&](const Candidate& c) { return hi - lo > 182 && hi - c.day > 182 ? c.day + 366 : c.day; };
    const Candidate* best = &candidates[0];
    for (const Candidate& c : candidates)
      if (rank(c) > rank(*best) || (rank(c) == rank(*best) && c.name < best->name)) best = &c;
    FUZZ_CHECK(chosen == listDir + "/" + best->name, "chose " + chosen + ", expected " + best->name);
  }

  // The extension value itself, for any text, against the reference where
  // it fits in 64 bits.
  for (const std::string& ext : named) {
    const Value v = ValueOf(ext);
    if (v.digits.size() <= 18) {
      long long want = v.digits.empty() ? 0 : std::stoll(v.digits);
      if (v.negative) want = -want;
      FUZZ_CHECK(twk::ExtensionValue(ext) == want, "value of [" + ext + "]");
    }
  }
  return 0;
}
