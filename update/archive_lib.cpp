// libarchive through dlopen: the shared library and every call looked up on
// first use, so that the recount's start costs nothing for it.
#include "update/archive_lib.h"

#include <dlfcn.h>

namespace twk {

namespace {

template <typename F>
bool Find(void* lib, const char* name, F& fn, std::string& why) {
  fn = reinterpret_cast<F>(::dlsym(lib, name));
  if (!fn) why = std::string("libarchive has no ") + name;
  return fn != nullptr;
}

struct Loaded {
  ArchiveLib lib{};
  std::string why;
  bool ok = false;
  Loaded() {
    // The library of the ABI the intake was built against; the unversioned
    // name is what a development install has beside it.
    void* h = nullptr;
    for (const char* name : {TWK_LIBARCHIVE_SONAME, "libarchive.so"}) {
      h = ::dlopen(name, RTLD_NOW | RTLD_LOCAL);
      if (h) break;
    }
    if (!h) {
      const char* e = ::dlerror();
      why = std::string("libarchive cannot be loaded (") + (e ? e : TWK_LIBARCHIVE_SONAME) + ")";
      return;
    }
    ok = Find(h, "archive_read_new", lib.read_new, why) && Find(h, "archive_read_free", lib.read_free, why) &&
         Find(h, "archive_read_support_filter_gzip", lib.support_filter_gzip, why) &&
         Find(h, "archive_read_support_filter_bzip2", lib.support_filter_bzip2, why) &&
         Find(h, "archive_read_support_filter_xz", lib.support_filter_xz, why) &&
         Find(h, "archive_read_support_filter_zstd", lib.support_filter_zstd, why) &&
         Find(h, "archive_read_support_format_zip", lib.support_format_zip, why) &&
         Find(h, "archive_read_support_format_7zip", lib.support_format_7zip, why) &&
         Find(h, "archive_read_support_format_rar", lib.support_format_rar, why) &&
         Find(h, "archive_read_support_format_rar5", lib.support_format_rar5, why) &&
         Find(h, "archive_read_support_format_lha", lib.support_format_lha, why) &&
         Find(h, "archive_read_support_format_tar", lib.support_format_tar, why) &&
         Find(h, "archive_read_open_filename", lib.read_open_filename, why) &&
         Find(h, "archive_read_next_header", lib.read_next_header, why) &&
         Find(h, "archive_read_data", lib.read_data, why) && Find(h, "archive_error_string", lib.error_string, why) &&
         Find(h, "archive_entry_pathname", lib.entry_pathname, why) &&
         Find(h, "archive_entry_hardlink", lib.entry_hardlink, why) &&
         Find(h, "archive_entry_symlink", lib.entry_symlink, why) &&
         Find(h, "archive_entry_filetype", lib.entry_filetype, why);
    // The library stays loaded to the end of the program.
  }
};

}  // namespace

const ArchiveLib* LoadArchiveLib(std::string& why) {
  static const Loaded loaded;
  if (!loaded.ok) {
    why = loaded.why;
    return nullptr;
  }
  return &loaded.lib;
}

}  // namespace twk
