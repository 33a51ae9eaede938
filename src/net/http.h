// An HTTP(S) client over libcurl: GET with headers, the body streamed to a callback, redirects
// followed as a browser would (bounded), TLS verified unless told otherwise, proxies from the
// environment. Failures carry libcurl's own texts. Callable from any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/http_status.h"
#include "common/result.h"

namespace qor::net {

using Headers = std::vector<std::pair<std::string, std::string>>;

struct Request {
  std::string url{};
  Headers headers{};
  bool accept_invalid_certificates = false;
  bool accept_invalid_host_names = false;
  // A transfer that receives no byte for this long fails; 0 waits for ever.
  long stall_seconds = 120;
  // The whole transfer, connecting included, fails with kDeadlinePassed after this long; 0 sets
  // no limit.
  long deadline_seconds = 0;
};

inline constexpr std::string_view kDeadlinePassed = "the transfer did not end within its deadline";

// The final response's status line and headers (after redirects).
struct Head {
  long status = 0;
  Headers headers{};
  std::optional<std::string> header(std::string_view name) const;  // case-insensitive
};

// Called once with the final head; false stops the transfer without error (the body is unread).
using OnHead = std::function<bool(const Head&)>;
// Called per body chunk; an error stops the transfer, which then fails with that error.
using OnChunk = std::function<Status(std::string_view chunk)>;

// "qor-desktop/<version>", sent with every request.
const std::string& user_agent();

Result<Head> get(const Request& request, const OnHead& on_head, const OnChunk& on_chunk);

using qor::reason_phrase;

}  // namespace qor::net
