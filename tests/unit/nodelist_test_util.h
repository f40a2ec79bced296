// Scratch directories and files for the node-list library's tests.
#pragma once

#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include <gtest/gtest.h>

namespace twk::testing {

// A fresh directory under TMPDIR, removed with everything in it at the end.
class ScratchDir {
 public:
  ScratchDir() {
    const char* base = std::getenv("TMPDIR");
    // An unset or empty TMPDIR falls back to /tmp. mkdtemp overwrites the six X's in place, so it
    // needs a writable buffer, and path_ is copied only after the call.
    std::string tmpl = std::string(base && *base ? base : "/tmp") + "/twk-nl-XXXXXX";
    // A fatal ASSERT cannot be used in a constructor, because it returns from the function.
    if (!::mkdtemp(tmpl.data())) ADD_FAILURE() << "mkdtemp failed";
    path_ = tmpl;
  }
  // FTW_DEPTH visits contents before their directory, since remove() takes only empty directories.
  // FTW_PHYS keeps the walk from following symbolic links, so a link goes and its target stays.
  ~ScratchDir() {
    ::nftw(
        path_.c_str(),
        [](const char* p, const struct stat*, int, struct FTW*) { return ::remove(p); }, 16,
        FTW_DEPTH | FTW_PHYS);
  }
  // A copy would remove the same directory a second time.
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

  std::string Write(const std::string& name, const std::string& bytes) const {
    std::string p = *this / name;
    // The temporary stream closes at the end of this statement, so the bytes can be read back once
    // Write returns.
    std::ofstream(p, std::ios::binary) << bytes;
    return p;
  }
  std::string Read(const std::string& name) const {
    std::ifstream in(*this / name, std::ios::binary);
    // A file that cannot be opened reads as an empty string, the same as an empty file; Exists
    // tells the two apart.
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  bool Exists(const std::string& name) const {
    struct stat st;
    return ::stat((*this / name).c_str(), &st) == 0;
  }

 private:
  std::string path_;
};

}  // namespace twk::testing
