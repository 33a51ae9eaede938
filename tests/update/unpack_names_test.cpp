// Names in a package are UTF-8 (the bundle is "Tessaloom 小橼.app"), and the client runs in the C
// locale on macOS, where libarchive has no iconv. Unpacking must keep the names' bytes whatever the
// locale: this program never calls setlocale, so it runs in the C locale as the Mac client does.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include "files.h"
#include "kit.h"
#include "update/install.h"

namespace qor::update {
namespace {

using test::TempDir;
namespace fs = std::filesystem;

const std::string kTop = "Tessaloom 小橼.app";
const std::string kExe = "Contents/MacOS/Tessaloom 小橼";

// The package's entries, their names converted by libarchive from the calling thread's locale.
std::string write_package(bool pax) {
  std::string out;
  archive* a = archive_write_new();
  archive_write_add_filter_gzip(a);
  if (pax) {
    archive_write_set_format_pax_restricted(a);
  } else {
    archive_write_set_format_ustar(a);
  }
  test::open_in_memory(a, &out);
  struct Item {
    std::string path;
    mode_t type;
    std::string data;
    std::string link;
  } items[] = {
      {kTop, AE_IFDIR, "", ""},
      {kTop + "/Contents", AE_IFDIR, "", ""},
      {kTop + "/Contents/MacOS", AE_IFDIR, "", ""},
      {kTop + "/" + kExe, AE_IFREG, "#!/bin/sh\n", ""},
      {kTop + "/Contents/MacOS/小橼", AE_IFLNK, "", "Tessaloom 小橼"},
      {kTop + "/Contents/MacOS/橼", AE_IFREG, "", kTop + "/" + kExe},
  };
  for (const Item& item : items) {
    archive_entry* e = archive_entry_new();
    archive_entry_copy_pathname(e, item.path.c_str());
    archive_entry_set_filetype(e, item.type);
    archive_entry_set_perm(e, 0755);
    archive_entry_set_mtime(e, 1600000000, 0);
    if (item.type == AE_IFLNK) {
      archive_entry_copy_symlink(e, item.link.c_str());
    }
    if (item.type == AE_IFREG && !item.link.empty()) {
      archive_entry_copy_hardlink(e, item.link.c_str());
    } else if (item.type == AE_IFREG) {
      archive_entry_set_size(e, static_cast<la_int64_t>(item.data.size()));
    }
    EXPECT_EQ(archive_write_header(a, e), ARCHIVE_OK)
        << item.path << ": " << archive_error_string(a);
    if (!item.data.empty()) archive_write_data(a, item.data.data(), item.data.size());
    archive_entry_free(e);
  }
  archive_write_close(a);
  archive_write_free(a);
  return out;
}

// A package whose names are UTF-8 in the given tar dialect: pax records ("path=", what
// tools/release writes through Python's tarfile), or the names' bytes in plain ustar headers (short
// names, as many tar programs write them). Written as a release machine writes it, in a UTF-8
// locale: on a thread of its own, so that the unpacking below still runs in the C locale.
std::string package(bool pax) {
  std::string out;
  std::thread([&] {
    ASSERT_TRUE(platform::utf8_this_thread().ok());
    out = write_package(pax);
  }).join();
  return out;
}

TEST(UnpackNames, NonAsciiNamesArriveByteForByteInTheCLocale) {
  for (const bool pax : {true, false}) {
    SCOPED_TRACE(pax ? "pax records" : "ustar headers");
    TempDir dir;
    const fs::path archive_file = dir / "p.tar.gz";
    const fs::path out = dir / "out";
    test::write_file(archive_file, package(pax));
    fs::create_directory(out);
    const int fd = ::open(archive_file.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    const auto unpacked = unpack_archive(fd, out.string());
    ::close(fd);
    ASSERT_TRUE(unpacked.ok()) << unpacked.error();

    EXPECT_EQ(test::read_file(out / kExe), "#!/bin/sh\n");
    EXPECT_EQ(fs::read_symlink(out / "Contents/MacOS/小橼").string(), "Tessaloom 小橼");
    EXPECT_EQ(test::read_file(out / "Contents/MacOS/橼"), "#!/bin/sh\n");
    EXPECT_TRUE(fs::equivalent(out / "Contents/MacOS/橼", out / kExe));
    // Nothing under a name mangled on the way ("?", or the bytes read as Latin-1).
    std::vector<std::string> names;
    for (const auto& entry : fs::recursive_directory_iterator(out)) {
      names.push_back(entry.path().lexically_relative(out).string());
    }
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"Contents", "Contents/MacOS",
                                               "Contents/MacOS/Tessaloom 小橼",
                                               "Contents/MacOS/小橼", "Contents/MacOS/橼"}));
  }
}

}  // namespace
}  // namespace qor::update
