// TWK.CFG, TWK.DAT and the node-list finder over a real directory.
//
// Input: a flags byte, a length-prefixed TWK.CFG, a length-prefixed TWK.DAT,
// then directory entries (kind byte, name) until the input ends. Checked:
// the settings are the lines of the file or a FatalError names the file;
// TWK.DAT gives its first number or nothing; the finder picks the file named
// NODELIST with the greatest extension value (first by name on ties; day
// numbers that span the new year ranked as such) among the names whose
// extension is a day number of three digits, never a folder, or says there is
// none.
#include <algorithm>
#include <cstdint>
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

int Compare(const Value& a, const Value& b) {
  auto magnitude = [](const std::string& x, const std::string& y) {
    if (x.size() != y.size()) return x.size() < y.size() ? -1 : 1;
    return x < y ? -1 : (x == y ? 0 : 1);
  };
  if (a.negative != b.negative) return a.negative ? -1 : 1;
  int m = magnitude(a.digits, b.digits);
  return a.negative ? -m : m;
}

bool NodeListName(const std::string& name, std::string& ext) {
  if (name.size() < 8 || twk::fuzz::UpperAz(name.substr(0, 8)) != "NODELIST") return false;
  if (name.size() == 8) {
    ext.clear();
    return true;
  }
  if (name[8] != '.') return false;
  ext = name.substr(9);
  return true;
}

std::string CleanName(std::string name) {
  std::string out;
  for (char c : name)
    if (c != '/' && c != '\0') out.push_back(c);
  if (out.size() > 200) out.resize(200);
  return out;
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
  std::vector<std::pair<std::string, Value>> candidates;
  std::vector<std::string> named;  // the extensions of every NODELIST file
  while (!in.empty()) {
    const uint8_t kind = in.Byte();
    std::string name;
    if (kind & 2) {
      // NODELIST in a random letter case, with or without an extension.
      name = "NODELIST";
      for (int i = 0; i < 8; ++i)
        if ((kind >> (i % 6)) & 4) name[static_cast<std::size_t>(i)] = static_cast<char>(name[static_cast<std::size_t>(i)] + 32);
      if (kind & 1) name += "." + in.Text(12);
    } else {
      name = in.Text(24);
    }
    name = CleanName(name);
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
    std::string ext;
    if (folder || !NodeListName(name, ext)) continue;
    named.push_back(ext);
    // Only a day of the year as three digits makes a list.
    if (ext.size() == 3 && ext.find_first_not_of("0123456789") == std::string::npos && ext >= "001" &&
        ext <= "366")
      candidates.emplace_back(name, ValueOf(ext));
  }

  std::string chosen;
  bool none = false;
  try {
    chosen = twk::NodeListScan(listDir);
  } catch (const twk::FatalError&) {
    none = true;
  }
  FUZZ_CHECK(none == candidates.empty(), "the finder finds a node list exactly when there is one");
  // Extensions that are days of the year (1 to 3 digits, 1 to 366) and span
  // more than 182 days: the days more than 182 below the largest are the new
  // year's and count as a year (366) later.
  std::vector<std::pair<std::string, Value>> ranked = candidates;
  {
    std::vector<int> day(ranked.size(), 0);
    int lo = 1000, hi = -1;
    for (std::size_t i = 0; i < ranked.size(); ++i) {
      const std::string ext = ranked[i].first.size() > 9 ? ranked[i].first.substr(9) : std::string();
      if (ext.empty() || ext.size() > 3 || ext.find_first_not_of("0123456789") != std::string::npos) continue;
      const int d = std::stoi(ext);
      if (d < 1 || d > 366) continue;
      day[i] = d;
      lo = std::min(lo, d);
      hi = std::max(hi, d);
    }
    if (hi - lo > 182)
      for (std::size_t i = 0; i < ranked.size(); ++i)
        if (day[i] && hi - day[i] > 182) ranked[i].second.digits = std::to_string(day[i] + 366);
  }
  if (!none) {
    const std::pair<std::string, Value>* best = nullptr;
    for (const auto& c : ranked) {
      if (!best) {
        best = &c;
        continue;
      }
      int cmp = Compare(c.second, best->second);
      if (cmp > 0 || (cmp == 0 && c.first < best->first)) best = &c;
    }
    FUZZ_CHECK(chosen == listDir + "/" + best->first, "chose " + chosen + ", expected " + best->first);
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
