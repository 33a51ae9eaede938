#include "update/package.h"

#include <fcntl.h>
#include <strings.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "common/file_system.h"
#include "common/os_error.h"
#include "update/signature.h"

namespace qor::update {

std::string download_status_error(long status) {
  std::string text = "`Download request failed with status: " + std::to_string(status);
  const auto reason = net::reason_phrase(status);
  if (!reason.empty()) text.append(" ").append(reason);
  return text + "`";
}

std::string too_large_error(std::uint64_t limit_bytes) {
  return "The update package is larger than the limit of " + std::to_string(limit_bytes) + " bytes";
}

std::string deadline_error(std::chrono::seconds deadline) {
  return "The update package download did not finish within " + std::to_string(deadline.count()) +
         " seconds";
}

std::optional<std::uint64_t> content_length(const net::Head& head) {
  const auto value = head.header("Content-Length");
  if (!value || value->empty()) return std::nullopt;
  for (const char c : *value) {
    if (c < 0x21 || c > 0x7E) return std::nullopt;
  }
  std::string_view digits = *value;
  if (digits.front() == '+') digits.remove_prefix(1);
  if (digits.empty()) return std::nullopt;
  std::uint64_t total = 0;
  for (const char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto d = static_cast<std::uint64_t>(c - '0');
    if (total > (UINT64_MAX - d) / 10) return std::nullopt;
    total = total * 10 + d;
  }
  return total;
}

Result<Fd> anonymous_file() {
  const std::string dir = temp_directory();
#ifdef O_TMPFILE
  if (const int fd = ::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600); fd >= 0) {
    return Fd(fd);
  }
#endif
  // Without O_TMPFILE: a private name, removed at once.
  std::string pattern = dir + "/qor-update-XXXXXX";
  const int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
  if (fd < 0) return fail(os_error(errno));
  ::unlink(pattern.c_str());
  return Fd(fd);
}

namespace {

// A read-only mapping of the whole file, for the algorithm that needs all bytes at once. The
// pages come from the file, so memory holds only what the check touches at the moment.
class Mapping {
 public:
  ~Mapping() {
    if (data_) ::munmap(data_, size_);
  }
  Result<std::string_view> map(int fd, std::uint64_t size) {
    if (size == 0) return std::string_view{};
    data_ = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
    if (data_ == MAP_FAILED) {
      data_ = nullptr;
      return fail(os_error(errno));
    }
    size_ = size;
    return std::string_view(static_cast<const char*>(data_), size);
  }

 private:
  void* data_ = nullptr;
  std::size_t size_ = 0;
};

}  // namespace

Result<Package> verify_package(Fd file, std::string_view public_key, std::string_view signature,
                               const Expected& expected) {
  struct stat st {};
  if (::fstat(file.get(), &st) != 0) return fail(os_error(errno));
  const auto size = static_cast<std::uint64_t>(st.st_size);
  Mapping mapping;
  const int fd = file.get();
  const auto comment = verify(
      public_key, signature, [&] { return mapping.map(fd, size); },
      [&](const std::function<void(std::string_view)>& sink) -> Status {
        std::vector<char> buf(1 << 20);
        for (off_t at = 0;;) {
          const ssize_t n = ::pread(fd, buf.data(), buf.size(), at);
          if (n < 0) {
            if (errno == EINTR) continue;
            return fail(os_error(errno));
          }
          if (n == 0) return {};
          sink(std::string_view(buf.data(), static_cast<std::size_t>(n)));
          at += n;
        }
      });
  if (!comment) return fail(comment.error());
  if (auto ok = check_signed_release(*comment, expected); !ok) return fail(ok.error());
  return Package(std::move(file), size);
}

Expected expected_of(const Release& release) {
  return {release.version, release.current_version, release.platform_keys,
          release.accept_unversioned};
}

Result<Package> download(const Release& release, std::string_view public_key,
                         const OnChunk& on_chunk, const OnDone& on_done) {
  net::Request request;
  request.url = release.download_url;
  request.headers = release.headers;
  bool has_accept = false;
  for (const auto& [name, value] : release.headers) {
    if (name.size() == 6 && strncasecmp(name.c_str(), "accept", 6) == 0) has_accept = true;
  }
  if (!has_accept) request.headers.emplace_back("Accept", "application/octet-stream");
  request.accept_invalid_certificates = release.accept_invalid_certificates;
  request.accept_invalid_host_names = release.accept_invalid_host_names;
  // Whoever answers may send without end, or a byte now and then: either would fill the temporary
  // folder or hold the install for ever.
  request.deadline_seconds = static_cast<long>(release.download_deadline.count());
  const auto limit = release.package_limit_bytes;

  // The file is made before the request, so a refused download has written nothing anywhere.
  auto file = anonymous_file();
  if (!file) return fail(file.error());
  const int fd = file->get();
  std::optional<std::uint64_t> total;
  std::uint64_t received = 0;
  bool refused = false;
  bool too_large = false;
  const auto head = net::get(
      request,
      [&](const net::Head& h) {
        if (h.status < 200 || h.status > 299) {
          refused = true;
          return false;
        }
        total = content_length(h);
        too_large = total && *total > limit;
        return !too_large;
      },
      [&](std::string_view chunk) -> Status {
        if (chunk.size() > limit - received) {
          too_large = true;
          return fail(too_large_error(limit));
        }
        received += chunk.size();
        if (auto ok = write_all(fd, chunk); !ok) return ok;
        if (on_chunk) on_chunk(chunk.size(), total);
        return {};
      });
  if (too_large) return fail(too_large_error(limit));
  if (!head) {
    if (head.error() == net::kDeadlinePassed)
      return fail(deadline_error(release.download_deadline));
    return fail(head.error());
  }
  if (refused || head->status < 200 || head->status > 299) {
    return fail(download_status_error(head->status));
  }
  if (on_done) on_done();
  return verify_package(std::move(*file), public_key, release.signature, expected_of(release));
}

}  // namespace qor::update
