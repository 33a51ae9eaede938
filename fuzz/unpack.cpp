// The install's unpacking of an archive into a scratch directory. Whatever the archive holds,
// nothing may appear beside the scratch directory, and every path inside it must stay inside it.
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <utility>

#include "common/os_error.h"
#include "update/install.h"

namespace fs = std::filesystem;

namespace {

// One parent for the whole run: the scratch directory is its only entry, before and after.
const fs::path& parent() {
  static const fs::path made = [] {
    std::string pattern = (fs::temp_directory_path() / "qor-fuzz-unpack-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) std::abort();
    return fs::path(pattern);
  }();
  return made;
}

// Inside `dir`: every entry that is not itself a link resolves under `dir`, and every hard link
// of a file is inside too (a link to a file outside would let a later write change it).
void check_inside(const fs::path& dir) {
  const fs::path root = fs::canonical(dir);
  std::map<std::pair<dev_t, ino_t>, nlink_t> seen;
  std::map<std::pair<dev_t, ino_t>, nlink_t> links;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(dir, ec); !ec && it != fs::end(it);
       it.increment(ec)) {
    struct stat st {};
    if (::lstat(it->path().c_str(), &st) != 0 || S_ISLNK(st.st_mode)) continue;
    std::error_code ignored;
    const fs::path real = fs::weakly_canonical(it->path(), ignored);
    const auto rel = real.lexically_relative(root);
    if (rel.empty() || *rel.begin() == "..") {
      std::fprintf(stderr, "unpacked outside the scratch directory: %s\n", real.c_str());
      std::abort();
    }
    if (S_ISREG(st.st_mode)) {
      ++seen[{st.st_dev, st.st_ino}];
      links[{st.st_dev, st.st_ino}] = st.st_nlink;
    }
  }
  for (const auto& [file, count] : seen) {
    if (links[file] != count) {
      std::fprintf(stderr, "a file unpacked here has links outside the scratch directory\n");
      std::abort();
    }
  }
}

// The fuzzer mutates tar structure far better than gzip streams: an input whose first byte is odd
// is a tar archive that is compressed here; otherwise the rest is the package as it comes.
std::string package_bytes(const std::uint8_t* data, std::size_t size) {
  if (size == 0 || data[0] % 2 == 0) {
    return {reinterpret_cast<const char*>(data) + (size ? 1 : 0), size ? size - 1 : 0};
  }
  z_stream z{};
  if (deflateInit2(&z, 1, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) std::abort();
  std::string out(deflateBound(&z, size - 1) + 64, '\0');
  z.next_in = const_cast<Bytef*>(data + 1);
  z.avail_in = static_cast<uInt>(size - 1);
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  if (deflate(&z, Z_FINISH) != Z_STREAM_END) std::abort();
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const int fd = ::memfd_create("package", MFD_CLOEXEC);
  if (fd < 0) std::abort();
  if (!qor::write_all(fd, package_bytes(data, size))) std::abort();
  const fs::path scratch = parent() / "scratch";
  fs::create_directory(scratch);
  const auto unpacked = qor::update::unpack_archive(fd, scratch.string());
  ::close(fd);
  if (!unpacked && unpacked.error().empty()) std::abort();
  check_inside(scratch);
  for (const auto& entry : fs::directory_iterator(parent())) {
    if (entry.path() != scratch) {
      std::fprintf(stderr, "written beside the scratch directory: %s\n", entry.path().c_str());
      std::abort();
    }
  }
  // The archive may have left directories without write or search permission.
  for (auto it = fs::recursive_directory_iterator(scratch); it != fs::end(it); ++it) {
    if (it->is_directory() && !it->is_symlink()) {
      fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add);
    }
  }
  fs::permissions(scratch, fs::perms::owner_all, fs::perm_options::add);
  fs::remove_all(scratch);
  return 0;
}
