/*
 * Runs one blocking GET through libcurl and feeds the response to the caller's callbacks as it
 * arrives. A Transfer on the stack of get() links libcurl's C callbacks to that call: on_header
 * gathers the head, on_body hands it over before the first chunk, and on_progress watches the
 * deadline. A callback that wants to stop records its reason in the Transfer and returns a value
 * libcurl takes as an abort, and get() then turns that reason into the result.
 */
#include "net/http.h"

#include <curl/curl.h>
#include <strings.h>

#include <chrono>
#include <memory>
#include <mutex>

#include "build_settings.h"

namespace qor::net {

std::optional<std::string> Head::header(std::string_view name) const {
  for (const auto& [k, v] : headers) {
    // Sizes are compared first, so strncasecmp never reads past either name and a prefix does not
    // match. With repeated headers the first one wins.
    if (k.size() == name.size() && strncasecmp(k.data(), name.data(), k.size()) == 0) return v;
  }
  return std::nullopt;
}

namespace {

struct CurlDeleter {
  void operator()(CURL* h) const { curl_easy_cleanup(h); }
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

// State shared with libcurl's callbacks during one transfer.
struct Transfer {
  // Borrowed from the arguments of get(), which outlive the transfer because curl_easy_perform
  // blocks.
  const OnHead* on_head;
  const OnChunk* on_chunk;
  Head head;
  bool head_delivered = false;
  bool stopped = false;  // the caller did not want the body
  std::optional<std::string> chunk_error;
  std::optional<std::chrono::steady_clock::time_point> deadline;
  bool deadline_passed = false;
};

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() &&
         (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
    s.remove_suffix(1);
  return s;
}

// Called once per header line, line ending included. Lines with neither a status nor a colon, such
// as the blank one ending the head, are passed over.
size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const std::string_view line(data, size * count);
  if (line.starts_with("HTTP/")) {
    // Every response of a redirect chain starts afresh; only the last one counts.
    t->head = Head{};
    const auto space = line.find(' ');
    if (space != std::string_view::npos) {
      // At most three digits after the first space: for "HTTP/1.1 200 OK" the space is at 8, and
      // indices 9 to 11 build 2, 20, 200.
      for (std::size_t i = space + 1; i < line.size() && i < space + 4; ++i) {
        if (line[i] < '0' || line[i] > '9') break;
        t->head.status = t->head.status * 10 + (line[i] - '0');
      }
    }
  } else if (const auto colon = line.find(':'); colon != std::string_view::npos) {
    t->head.headers.emplace_back(std::string(trim(line.substr(0, colon))),
                                 std::string(trim(line.substr(colon + 1))));
  }
  return size * count;
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  if (!t->head_delivered) {
    t->head_delivered = true;
    if (!(*t->on_head)(t->head)) {
      t->stopped = true;
      // Any count other than the one offered makes libcurl abort with a write error; `stopped`
      // lets get() report this as success.
      return 0;
    }
  }
  if (auto ok = (*t->on_chunk)(std::string_view(data, size * count)); !ok) {
    t->chunk_error = ok.error();
    return 0;
  }
  return size * count;
}

// libcurl calls this at least about once a second, even while nothing arrives.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* t = static_cast<Transfer*>(user);
  // The deadline is dereferenced unchecked, so this callback may be installed only once it is set.
  if (std::chrono::steady_clock::now() < *t->deadline) return 0;
  t->deadline_passed = true;
  return 1;
}

}  // namespace

const std::string& user_agent() {
  static const std::string agent = std::string("qor-desktop/") + build::kVersion;
  return agent;
}

Result<Head> get(const Request& request, const OnHead& on_head, const OnChunk& on_chunk) {
  static std::once_flag init;
  // Runs the global set-up exactly once, even when several threads make their first request
  // together.
  std::call_once(init, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });

  std::unique_ptr<CURL, CurlDeleter> h(curl_easy_init());
  if (!h) return fail("failed to initialise the HTTP client");
  std::unique_ptr<curl_slist, CurlDeleter> headers;
  for (const auto& [k, v] : request.headers) {
    const std::string line = k + ": " + v;
    curl_slist* next = curl_slist_append(headers.get(), line.c_str());
    if (!next) return fail("out of memory");
    // Appending to a non-empty list returns the same head, so ownership is released first; reset
    // alone would free the list it had just stored. On failure above, the old list is still owned
    // and gets freed.
    headers.release();
    headers.reset(next);
  }

  // Filled by position, so the values must follow the order of Transfer's fields.
  Transfer t{&on_head, &on_chunk, {}, false, false, std::nullopt, std::nullopt, false};
  char error[CURL_ERROR_SIZE] = {};
  CURL* c = h.get();
  curl_easy_setopt(c, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(c, CURLOPT_USERAGENT, user_agent().c_str());
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(c, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, request.accept_invalid_certificates ? 0L : 1L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, request.accept_invalid_host_names ? 0L : 2L);
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);  // threads; no SIGALRM for name resolution
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error);
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);
  if (request.stall_seconds > 0) {
    // Fails the transfer when its speed stays under one byte per second for stall_seconds.
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, request.stall_seconds);
  }
  if (request.deadline_seconds > 0) {
    // Kept here rather than as libcurl's own time-out, whose failure reads like the stall's.
    t.deadline = std::chrono::steady_clock::now() + std::chrono::seconds(request.deadline_seconds);
    curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, on_progress);
    curl_easy_setopt(c, CURLOPT_XFERINFODATA, &t);
    curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
  }

  const CURLcode code = curl_easy_perform(c);
  // The callbacks' reasons come before `code`, since each of these aborts also leaves an error in
  // it.
  if (t.stopped) return t.head;
  if (t.deadline_passed) return fail(std::string(kDeadlinePassed));
  if (t.chunk_error) return fail(*t.chunk_error);
  // The buffer holds the detailed message, but may be empty; then the generic text for the code
  // serves.
  if (code != CURLE_OK) return fail(error[0] ? std::string(error) : curl_easy_strerror(code));
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &t.head.status);
  // An empty body never reaches the write callback; the head is still due.
  if (!t.head_delivered) {
    t.head_delivered = true;
    (void)on_head(t.head);
  }
  return t.head;
}

}  // namespace qor::net
