// Directories through the POSIX calls, which every system the client targets has.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"

namespace qor {

// The directory for temporary files: the first of TMPDIR, TMP, TEMP, TEMPDIR that is set, when it
// names a directory; otherwise /tmp.
std::string temp_directory();

// Creates `path` and every missing parent (mode 0777 less the umask); an existing directory, or a
// link to one, is fine.
Status make_directories(const std::string& path);

// Removes `path` and, when it is a directory, everything in it. Links are removed, never followed:
// nothing outside `path` changes. A missing `path` is not an error; of several failures, the first
// is reported and the rest is still removed as far as it can be.
Status remove_tree(const std::string& path);

// Why a small file the client reads could not be used.
inline constexpr std::string_view kNotRegularFile = "不是普通文件";

// The text of a small file the client keeps, nothing when there is none. Only a regular file is
// read, opened without blocking, so that a FIFO or a device in its place is never waited on; a
// file of more than `limit` bytes fails with `too_large`.
Result<std::optional<std::string>> read_small_file(const std::string& path, std::size_t limit,
                                                   std::string_view too_large);

// A new directory `<parent>/<prefix>XXXXXX` with a unique name, only the user may enter.
Result<std::string> make_temp_directory(const std::string& parent, const std::string& prefix);

}  // namespace qor
