// libarchive, loaded when an archive is first to be read: a recount (and
// --incoming on a folder without archives) loads neither it nor the
// libraries it pulls in.
#pragma once

#include <archive.h>
#include <archive_entry.h>

#include <string>

namespace twk {

// The libarchive calls that the intake makes, looked up once.
struct ArchiveLib {
  archive* (*read_new)();
  int (*read_free)(archive*);
  int (*support_filter_gzip)(archive*);
  int (*support_filter_bzip2)(archive*);
  int (*support_filter_xz)(archive*);
  int (*support_filter_zstd)(archive*);
  int (*support_format_zip)(archive*);
  int (*support_format_7zip)(archive*);
  int (*support_format_rar)(archive*);
  int (*support_format_rar5)(archive*);
  int (*support_format_lha)(archive*);
  int (*support_format_tar)(archive*);
  int (*read_open_filename)(archive*, const char*, size_t);
  int (*read_next_header)(archive*, archive_entry**);
  la_ssize_t (*read_data)(archive*, void*, size_t);
  const char* (*error_string)(archive*);
  const char* (*entry_pathname)(archive_entry*);
  const char* (*entry_hardlink)(archive_entry*);
  const char* (*entry_symlink)(archive_entry*);
  mode_t (*entry_filetype)(archive_entry*);
};

// The library, loaded on the first call (later calls give the same one);
// nullptr with why set when it cannot be loaded or lacks a call.
const ArchiveLib* LoadArchiveLib(std::string& why);

}  // namespace twk
