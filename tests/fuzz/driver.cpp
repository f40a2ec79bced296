// A small stand-in for libFuzzer's main, used where libFuzzer is not (gcc,
// the normal test run): it replays every kept input, then runs a bounded
// number of pseudo-random mutations of them. The mutations come from a fixed
// seed, so every run tries the same inputs and a failure repeats.
//
//   fuzz_x [-runs=N] [-seed=S] [-max_len=L] [-save=FILE] FILE_OR_DIR...
//
// When the target dies (a failed property, a sanitizer report, a signal) the
// input being run is written to FILE (default fuzz-crash-<name> in the
// current directory) and its origin is printed, for copying into
// tests/fuzz/regressions/.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size);
extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) __attribute__((weak));
// Present when a sanitizer runtime is linked in.
extern "C" void __sanitizer_set_death_callback(void (*callback)(void)) __attribute__((weak));

namespace {

// The input being run, kept where the death paths can write it out.
const std::string* g_current = nullptr;
char g_savePath[4096];
char g_origin[256];

void SaveCurrent() {
  static volatile sig_atomic_t saving = 0;
  if (saving || g_current == nullptr) return;
  saving = 1;
  int fd = ::open(g_savePath, O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd >= 0) {
    const char* p = g_current->data();
    std::size_t n = g_current->size();
    while (n > 0) {
      ssize_t w = ::write(fd, p, n);
      if (w <= 0) break;
      p += w;
      n -= static_cast<std::size_t>(w);
    }
    ::close(fd);
  }
  const char* parts[] = {"fuzz driver: the failing input (", g_origin, ") is in ", g_savePath, "\n"};
  for (const char* s : parts) {
    ssize_t ignored = ::write(2, s, std::strlen(s));
    (void)ignored;
  }
}

void OnFatalSignal(int sig) {
  SaveCurrent();
  ::signal(sig, SIG_DFL);
  ::raise(sig);
}

// splitmix64: small, fast and the same everywhere.
struct Rng {
  uint64_t s;
  uint64_t Next() {
    uint64_t z = (s += 0x9E3779B97F4A7C15ULL);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
  }
  std::size_t Below(std::size_t n) { return n == 0 ? 0 : static_cast<std::size_t>(Next() % n); }
};

// Bytes that the door's parsers treat specially.
const uint8_t kInteresting[] = {0,   1,   7,   8,   9,   10,  12,  13,  14,  22,  25,  26,
                                27,  ' ', ',', ';', '[', '0', '9', 'H', 'M', 'F', 'm', 'J',
                                '.', '-', '/', '"', '\'', '$', '`', 127, 128, 200, 240, 250,
                                251, 252, 253, 254, 255};

void Mutate(std::string& s, const std::vector<std::string>& pool, Rng& rng, std::size_t maxLen) {
  const int steps = 1 + static_cast<int>(rng.Below(4));
  for (int k = 0; k < steps; ++k) {
    const std::size_t pos = rng.Below(s.size() + 1);
    switch (rng.Below(10)) {
      case 0:  // flip a bit
        if (!s.empty()) s[rng.Below(s.size())] ^= static_cast<char>(1u << rng.Below(8));
        break;
      case 1:  // set a byte
        if (!s.empty()) s[rng.Below(s.size())] = static_cast<char>(rng.Next());
        break;
      case 2:  // insert random bytes
        s.insert(pos, std::string(1 + rng.Below(8), '\0'));
        for (std::size_t i = pos; i < s.size() && i < pos + 8; ++i) s[i] = static_cast<char>(rng.Next());
        break;
      case 3:  // insert an interesting byte
      case 4:
        s.insert(s.begin() + static_cast<long>(pos),
                 static_cast<char>(kInteresting[rng.Below(sizeof kInteresting)]));
        break;
      case 5:  // erase a range
        if (!s.empty()) s.erase(rng.Below(s.size()), 1 + rng.Below(16));
        break;
      case 6:  // duplicate a range
        if (!s.empty()) {
          std::size_t from = rng.Below(s.size());
          std::size_t len = 1 + rng.Below(std::min<std::size_t>(64, s.size() - from));
          s.insert(pos, s.substr(from, len));
        }
        break;
      case 7:  // splice in a piece of another input
        if (!pool.empty()) {
          const std::string& other = pool[rng.Below(pool.size())];
          if (!other.empty()) {
            std::size_t from = rng.Below(other.size());
            s.insert(pos, other.substr(from, 1 + rng.Below(other.size() - from)));
          }
        }
        break;
      case 8:  // a run of one byte
        s.insert(pos, std::string(1 + rng.Below(rng.Below(8) == 0 ? 2048 : 32),
                                  static_cast<char>(kInteresting[rng.Below(sizeof kInteresting)])));
        break;
      default:  // cut the end off
        if (!s.empty()) s.resize(rng.Below(s.size()));
        break;
    }
  }
  if (s.size() > maxLen) s.resize(maxLen);
}

bool ReadWhole(const std::string& path, std::string& out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return true;
}

void Collect(const std::string& path, std::vector<std::pair<std::string, std::string>>& inputs) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return;  // a missing folder holds nothing
  if (S_ISDIR(st.st_mode)) {
    DIR* d = ::opendir(path.c_str());
    if (!d) return;
    std::vector<std::string> names;
    while (dirent* e = ::readdir(d))
      if (e->d_name[0] != '.') names.push_back(e->d_name);
    ::closedir(d);
    std::sort(names.begin(), names.end());
    for (const std::string& n : names) Collect(path + "/" + n, inputs);
    return;
  }
  std::string bytes;
  if (ReadWhole(path, bytes)) inputs.emplace_back(path, bytes);
}

void Run(const std::string& bytes, const std::string& origin) {
  g_current = &bytes;
  std::snprintf(g_origin, sizeof g_origin, "%s", origin.c_str());
  // A copy of exactly the input's size, so reads past its end are caught.
  std::vector<uint8_t> copy(bytes.begin(), bytes.end());
  LLVMFuzzerTestOneInput(copy.empty() ? nullptr : copy.data(), copy.size());
  g_current = nullptr;
}

std::string BaseName(const char* argv0) {
  const char* slash = std::strrchr(argv0, '/');
  return slash ? slash + 1 : argv0;
}

}  // namespace

int main(int argc, char** argv) {
  long runs = 2000;
  uint64_t seed = 20260101;
  std::size_t maxLen = 4096;
  std::string save = "fuzz-crash-" + BaseName(argv[0]);
  std::vector<std::string> paths;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a.rfind("-runs=", 0) == 0)
      runs = std::atol(a.c_str() + 6);
    else if (a.rfind("-seed=", 0) == 0)
      seed = std::strtoull(a.c_str() + 6, nullptr, 10);
    else if (a.rfind("-max_len=", 0) == 0)
      maxLen = std::strtoul(a.c_str() + 9, nullptr, 10);
    else if (a.rfind("-save=", 0) == 0)
      save = a.substr(6);
    else if (!a.empty() && a[0] == '-')
      std::fprintf(stderr, "fuzz driver: ignoring %s\n", a.c_str());
    else
      paths.push_back(a);
  }
  std::snprintf(g_savePath, sizeof g_savePath, "%s", save.c_str());
  for (int sig : {SIGABRT, SIGSEGV, SIGBUS, SIGFPE, SIGILL})
    ::signal(sig, OnFatalSignal);
  if (__sanitizer_set_death_callback) __sanitizer_set_death_callback(SaveCurrent);
  if (LLVMFuzzerInitialize) LLVMFuzzerInitialize(&argc, &argv);

  const auto start = std::chrono::steady_clock::now();
  std::vector<std::pair<std::string, std::string>> inputs;
  for (const std::string& p : paths) Collect(p, inputs);
  for (const auto& in : inputs) Run(in.second, in.first);

  std::vector<std::string> pool;
  for (const auto& in : inputs) pool.push_back(in.second);
  Rng rng{seed};
  for (long r = 0; r < runs; ++r) {
    std::string s = pool.empty() ? std::string() : pool[rng.Below(pool.size())];
    Mutate(s, pool, rng, maxLen);
    Run(s, "mutation " + std::to_string(r) + " of seed " + std::to_string(seed));
    // Now and then keep a mutant as a base for later ones.
    if (rng.Below(8) == 0 && pool.size() < 4096) pool.push_back(s);
  }
  const double secs =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("%s: %zu kept inputs replayed, %ld mutations run in %.2f s, no failure\n",
              BaseName(argv[0]).c_str(), inputs.size(), runs, secs);
  return 0;
}
