// The update package: downloaded into an unlinked temporary file (never held whole in memory),
// verified there (its signature, and that it was signed as the release expected), and handed on
// only as a verified `Package` whose bytes nobody else can change.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "common/fd.h"
#include "common/result.h"
#include "net/http.h"
#include "update/signed_release.h"
#include "update/updater.h"

namespace qor::update {

// The whole text, backquotes included, is what the caller sees for a refused download.
std::string download_status_error(long status);

// What a download that reached its size limit or its deadline fails with.
std::string too_large_error(std::uint64_t limit_bytes);
std::string deadline_error(std::chrono::seconds deadline);

// The Content-Length header's value when it is present, visible ASCII and a valid unsigned
// decimal number; otherwise no total is known.
std::optional<std::uint64_t> content_length(const net::Head& head);

// A temporary file that has no name: it vanishes with its descriptor, whatever happens.
Result<Fd> anonymous_file();

// Verified package bytes. Only verification makes one, so an install can never take bytes that
// were not checked, nor a release other than the one expected, and it reads the very file that
// was checked.
class Package {
 public:
  int fd() const { return file_.get(); }
  std::uint64_t size() const { return size_; }

 private:
  friend Result<Package> verify_package(Fd file, std::string_view public_key,
                                        std::string_view signature, const Expected& expected);
  Package(Fd file, std::uint64_t size) : file_(std::move(file)), size_(size) {}
  Fd file_;
  std::uint64_t size_ = 0;
};

// `file` must be one that no other process can write (from anonymous_file, or a test's own).
// The signature first, then the release its trusted comment names.
Result<Package> verify_package(Fd file, std::string_view public_key, std::string_view signature,
                               const Expected& expected);

// What the release's package must have been signed as.
Expected expected_of(const Release& release);

using OnChunk = std::function<void(std::size_t length, std::optional<std::uint64_t> total)>;
using OnDone = std::function<void()>;

// GET of the release's download address, streamed to an anonymous file, then verified against
// `public_key` and the release. The download fails once the body would pass the release's size
// limit (a larger Content-Length is refused before the body is read) or its deadline passes. A
// failure leaves nothing behind.
Result<Package> download(const Release& release, std::string_view public_key,
                         const OnChunk& on_chunk = nullptr, const OnDone& on_done = nullptr);

}  // namespace qor::update
