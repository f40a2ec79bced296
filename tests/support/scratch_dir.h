// A fresh folder for one test: made under TMPDIR (or /tmp), removed with
// everything below it when the test ends. The one scratch folder of the unit
// tests; the fuzz targets keep their own, which must not use gtest.
#pragma once

#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace twk::testing {

class ScratchDir {
 public:
  explicit ScratchDir(const std::string& prefix = "twk-test") {
    const char* base = std::getenv("TMPDIR");
    std::string tmpl = std::string(base && *base ? base : "/tmp") + "/" + prefix + "-XXXXXX";
    if (!::mkdtemp(tmpl.data())) ADD_FAILURE() << "mkdtemp failed";
    path_ = tmpl;
  }
  ~ScratchDir() {
    ::nftw(
        path_.c_str(),
        [](const char* p, const struct stat*, int, struct FTW*) { return ::remove(p); }, 16,
        FTW_DEPTH | FTW_PHYS);
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

  // Writes raw bytes; returns the file's path.
  std::string Write(const std::string& name, const std::string& bytes) const {
    std::string p = *this / name;
    std::ofstream(p, std::ios::binary) << bytes;
    return p;
  }
  // Writes the lines, each ended by `eol`; returns the file's path.
  std::string WriteLines(const std::string& name, const std::vector<std::string>& lines,
                         const std::string& eol = "\r\n") const {
    std::string bytes;
    for (const auto& l : lines) bytes += l + eol;
    return Write(name, bytes);
  }
  std::string Read(const std::string& name) const {
    std::ifstream in(*this / name, std::ios::binary);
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
