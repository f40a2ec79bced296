// A scratch directory for the start-up tests: drop files written by the test
// itself, removed again when the test ends.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include <dirent.h>
#include <unistd.h>

namespace twk::testing {

class ScratchDir {
 public:
  ScratchDir() {
    char name[] = "/tmp/twk-startup-XXXXXX";
    if (::mkdtemp(name) == nullptr) ADD_FAILURE() << "mkdtemp failed";
    path_ = name;
  }
  ~ScratchDir() {
    if (DIR* d = ::opendir(path_.c_str())) {
      while (dirent* e = ::readdir(d)) {
        std::string n = e->d_name;
        if (n != "." && n != "..") std::remove((path_ + "/" + n).c_str());
      }
      ::closedir(d);
    }
    ::rmdir(path_.c_str());
  }
  const std::string& path() const { return path_; }

  // Writes raw bytes; returns the file's path.
  std::string Write(const std::string& name, const std::string& bytes) const {
    std::string p = path_ + "/" + name;
    std::ofstream(p, std::ios::binary) << bytes;
    return p;
  }
  // Writes the lines, each ended by `eol`.
  std::string WriteLines(const std::string& name, const std::vector<std::string>& lines,
                         const std::string& eol = "\r\n") const {
    std::string bytes;
    for (const auto& l : lines) bytes += l + eol;
    return Write(name, bytes);
  }

 private:
  std::string path_;
};

}  // namespace twk::testing
