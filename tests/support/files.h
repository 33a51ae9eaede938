// Temporary directories and whole-file reads and writes for the tests.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace qor::test {

namespace fs = std::filesystem;

// A fresh directory under the system's temporary location (TMPDIR), removed with the object.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const fs::path& path() const { return path_; }
  fs::path operator/(std::string_view name) const { return path_ / name; }

 private:
  fs::path path_;
};

// Creates the missing parent directories, then replaces the file with `bytes`.
void write_file(const fs::path& path, std::string_view bytes);
// The whole file; a missing or unreadable file reads as empty.
std::string read_file(const fs::path& path);

}  // namespace qor::test
