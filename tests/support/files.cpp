/*
 * Scratch directories tied to an object's lifetime, and whole-file helpers that handle bytes
 * unchanged.
 */
#include "files.h"

#include <stdlib.h>

#include <cerrno>

#include <fstream>
#include <sstream>
#include <stdexcept>
#include <system_error>

namespace qor::test {

TempDir::TempDir() {
  std::string pattern = (fs::temp_directory_path() / "qor-test-XXXXXX").string();
  // Rewrites the X's inside `pattern` itself, so the real name is known only after this call.
  if (!mkdtemp(pattern.data())) {
    throw std::system_error(errno, std::generic_category(), "mkdtemp " + pattern);
  }
  path_ = pattern;
}

TempDir::~TempDir() {
  // A test may have left its directory read-only to make a write fail.
  std::error_code ignored;
  // Restores the top directory only; the error_code overloads keep the destructor from throwing on
  // filesystem errors.
  fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ignored);
  fs::remove_all(path_, ignored);
}

void write_file(const fs::path& path, std::string_view bytes) {
  std::error_code ignored;
  if (path.has_parent_path()) fs::create_directories(path.parent_path(), ignored);
  // The temporary stream closes at the end of this statement, so a following read sees the bytes.
  std::ofstream(path, std::ios::binary | std::ios::trunc)
      .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace qor::test
