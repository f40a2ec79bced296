// FileExists: "exactly one ordinary file matches". Wildcards * and ? are
// honoured in the last path component, as a PC file search does; every other
// character, '[' and '\' included, matches only itself. Directories, devices
// and hidden files (names starting with '.') never count.
#include <glob.h>
#include <sys/stat.h>

#include <string>

#include "doorkit/platform.h"

namespace twk {

namespace {

bool IsHiddenName(const std::string& path) {
  std::size_t slash = path.rfind('/');
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  return !name.empty() && name[0] == '.';
}

bool IsOrdinaryFile(const std::string& path) {
  struct stat st {};
  return !IsHiddenName(path) && stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The glob(3) pattern of a path: only * and ? of the last component stay
// wildcards.
std::string GlobPattern(const std::string& path, std::size_t lastStart) {
  std::string p;
  for (std::size_t i = 0; i < path.size(); ++i) {
    char c = path[i];
    bool wild = (c == '*' || c == '?') && i >= lastStart;
    if (!wild && (c == '*' || c == '?' || c == '[' || c == ']' || c == '\\')) p.push_back('\\');
    p.push_back(c);
  }
  return p;
}

}  // namespace

int FileExists(const std::string& path) {
  if (path.empty()) return 0;
  std::size_t slash = path.rfind('/');
  std::size_t lastStart = slash == std::string::npos ? 0 : slash + 1;
  if (path.find_first_of("*?", lastStart) == std::string::npos) return IsOrdinaryFile(path) ? 1 : 0;

  glob_t g{};
  int found = 0;
  if (glob(GlobPattern(path, lastStart).c_str(), 0, nullptr, &g) == 0) {
    for (std::size_t i = 0; i < g.gl_pathc && found < 2; ++i)
      if (IsOrdinaryFile(g.gl_pathv[i])) ++found;
  }
  globfree(&g);
  return found == 1 ? 1 : 0;
}

}  // namespace twk
