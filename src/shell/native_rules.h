// Decisions a native backend takes that are plain logic, not native calls: kept out of the
// backends so that the Linux tests run them whatever backend this build has. The macOS backend
// relies on them; see cocoa/README.md.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "shell/shell.h"

namespace qor::shell {

// A failed load as the URL loading system (NSURLErrorDomain) or WebKit (WebKitErrorDomain) reports
// it: `code` is the error's code, `reason` its localized description.
LoadError url_loading_error(std::string_view domain, long code, std::string reason);

// A failed load as WebKitGTK reports it: the GError's domain (its quark's text, such as
// "WebKitPolicyError" or "g-io-error-quark"), code and message.
LoadError webkitgtk_load_error(std::string_view domain, int code, std::string reason);

// A security origin as the engine reports it, in parts (`port` 0: the scheme's default), written
// as the URL Standard serialises an origin, scheme://host[:port]; "null" for an opaque one (no
// scheme or no host).
std::string origin_text(std::string_view scheme, std::string_view host, int port);

// A response whose Content-Disposition asks for it to be saved rather than shown.
bool is_attachment(std::string_view content_disposition);

// The script that hands a reply to the page-world relay (where the engine has no reply channel):
// the call's id, as the relay numbered it, and the reply text.
std::string relay_reply_script(std::int64_t call, std::string_view text);

// A page-world relay's call as it posts it, "<call id>\n<call>": the id (a whole number up to
// 2^53, as the relay counts them) and the call's text. Nothing when it does not start with one.
std::optional<std::pair<std::int64_t, std::string_view>> numbered_call(std::string_view text);

// The identifier a notification of the core's goes by in the system's list: this run's `run`
// prefix and the core's id. A notification left there by an earlier run has another prefix.
std::string notification_identifier(std::string_view run, std::uint64_t id);
// The core's id back from such an identifier, or nothing when it is not one of this run's.
std::optional<std::uint64_t> notification_id(std::string_view run, std::string_view identifier);

}  // namespace qor::shell
