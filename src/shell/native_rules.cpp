/*
 * Puts what the engines and pages report into the shell's own terms. Two mappers fold the error
 * domains of different engines into one set of LoadError kinds, and the other functions build or
 * take apart small texts: origins, a header, relay calls and notification identifiers. Nothing
 * here keeps state between calls. The relay's id is read by numbered_call and written back by
 * relay_reply_script, while notification_id accepts only what notification_identifier writes for
 * the same run.
 */
#include "shell/native_rules.h"

#include <algorithm>
#include <cctype>
#include <charconv>

#include <nlohmann/json.hpp>

#include "common/utf8.h"
#include "url/url.h"

namespace qor::shell {

namespace {

// The codes of the URL loading system (Foundation's NSURLError.h), by Apple's names.
constexpr long kNSURLErrorCancelled = -999;
constexpr long kNSURLErrorTimedOut = -1001;
constexpr long kNSURLErrorCannotFindHost = -1003;
constexpr long kNSURLErrorCannotConnectToHost = -1004;
constexpr long kNSURLErrorNetworkConnectionLost = -1005;
constexpr long kNSURLErrorDNSLookupFailed = -1006;
constexpr long kNSURLErrorNotConnectedToInternet = -1009;
constexpr long kNSURLErrorSecureConnectionFailed = -1200;
constexpr long kNSURLErrorClientCertificateRequired = -1206;
constexpr long kNSURLErrorUnsupportedURL = -1002;
// WebKit's (WebKitErrorDomain), the same numbers as WebKitGTK's WebKitPolicyError and
// WebKitPluginError.
constexpr long kWebKitErrorCannotShowMIMEType = 100;
constexpr long kWebKitErrorCannotShowURL = 101;
// A navigation that a policy decision turned into a download, or cancelled.
constexpr long kWebKitErrorFrameLoadInterruptedByPolicyChange = 102;
constexpr long kWebKitErrorCannotUseRestrictedPort = 103;
constexpr long kWebKitErrorFirstPlugIn = 200;
constexpr long kWebKitErrorLastPlugIn = 299;

// WebKitGTK's WebKitNetworkError and GIO's GIOErrorEnum, by their names.
constexpr int kWebKitNetworkErrorUnknownProtocol = 301;
constexpr int kWebKitNetworkErrorCancelled = 302;
constexpr int kWebKitNetworkErrorFileDoesNotExist = 303;
constexpr int kGIOErrorCancelled = 19;
constexpr int kGIOErrorTimedOut = 24;
constexpr int kGIOErrorHostNotFound = 28;
constexpr int kGIOErrorHostUnreachable = 37;
constexpr int kGIOErrorNetworkUnreachable = 38;
constexpr int kGIOErrorConnectionRefused = 39;

std::string lower(std::string_view text) {
  std::string out(text);
  // The parameter is unsigned char because tolower is undefined for negative values, which a plain
  // char can hold for bytes above 0x7f.
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

std::string trim(std::string_view text) {
  const auto blank = [](char c) { return c == ' ' || c == '\t'; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  return std::string(text);
}

}  // namespace

LoadError url_loading_error(std::string_view domain, long code, std::string reason) {
  // The reason is kept whatever the kind, and a domain or code not matched below stays Other.
  LoadError out{LoadError::Other, std::move(reason)};
  if (domain == "WebKitErrorDomain") {
    if (code == kWebKitErrorFrameLoadInterruptedByPolicyChange) {
      out.kind = LoadError::Cancelled;
    } else if (code == kWebKitErrorCannotShowMIMEType || code == kWebKitErrorCannotShowURL ||
               (code >= kWebKitErrorFirstPlugIn && code <= kWebKitErrorLastPlugIn)) {
      out.kind = LoadError::CannotShow;
    }
    return out;
  }
  // The domain is checked before the code, since numbers have a meaning only within their own
  // domain.
  if (domain != "NSURLErrorDomain") return out;
  switch (code) {
    case kNSURLErrorCancelled:
      out.kind = LoadError::Cancelled;
      break;
    case kNSURLErrorTimedOut:
      out.kind = LoadError::TimedOut;
      break;
    case kNSURLErrorUnsupportedURL:
      out.kind = LoadError::CannotShow;
      break;
    case kNSURLErrorCannotFindHost:
    case kNSURLErrorDNSLookupFailed:
      out.kind = LoadError::NameNotFound;
      break;
    case kNSURLErrorCannotConnectToHost:
      out.kind = LoadError::Refused;
      break;
    case kNSURLErrorNetworkConnectionLost:
    case kNSURLErrorNotConnectedToInternet:
      out.kind = LoadError::Unreachable;
      break;
    default:
      // The codes are negative, so the range runs downwards from -1200 to -1206, both included:
      // -1202 is Tls, while -1207 stays Other.
      if (code <= kNSURLErrorSecureConnectionFailed &&
          code >= kNSURLErrorClientCertificateRequired) {
        out.kind = LoadError::Tls;
      }
      break;
  }
  return out;
}

LoadError webkitgtk_load_error(std::string_view domain, int code, std::string reason) {
  LoadError out{LoadError::Other, std::move(reason)};
  if (domain == "WebKitPolicyError") {
    // A restricted port is the one policy that stops a load of a server's page: it stays a failure.
    if (code == kWebKitErrorFrameLoadInterruptedByPolicyChange) {
      out.kind = LoadError::Cancelled;
    } else if (code != kWebKitErrorCannotUseRestrictedPort) {
      out.kind = LoadError::CannotShow;
    }
  } else if (domain == "WebKitPluginError") {
    out.kind = LoadError::CannotShow;
  } else if (domain == "WebKitNetworkError") {
    // Codes of this domain that neither test matches keep the kind Other.
    if (code == kWebKitNetworkErrorCancelled) out.kind = LoadError::Cancelled;
    if (code == kWebKitNetworkErrorUnknownProtocol || code == kWebKitNetworkErrorFileDoesNotExist) {
      out.kind = LoadError::CannotShow;
    }
  } else if (domain == "g-io-error-quark") {
    switch (code) {
      case kGIOErrorCancelled:
        out.kind = LoadError::Cancelled;
        break;
      case kGIOErrorTimedOut:
        out.kind = LoadError::TimedOut;
        break;
      case kGIOErrorHostNotFound:
        out.kind = LoadError::NameNotFound;
        break;
      case kGIOErrorHostUnreachable:
      case kGIOErrorNetworkUnreachable:
        out.kind = LoadError::Unreachable;
        break;
      case kGIOErrorConnectionRefused:
        out.kind = LoadError::Refused;
        break;
      default:
        break;
    }
  } else if (domain == "g-resolver-error-quark") {
    out.kind = LoadError::NameNotFound;
  } else if (domain == "g-tls-error-quark") {
    out.kind = LoadError::Tls;
  }
  return out;
}

std::string origin_text(std::string_view scheme, std::string_view host, int port) {
  if (scheme.empty() || host.empty()) return "null";
  std::string out = lower(scheme) + "://";
  // An IPv6 address may come without the brackets that a URL writes around it.
  const bool bare_ipv6 = host.find(':') != std::string_view::npos && host.front() != '[';
  // Appended piece by piece: GCC 12 at -O3 warns falsely about `"[" + text + "]"` (-Wrestrict).
  if (bare_ipv6) out += '[';
  out += lower(host);
  if (bare_ipv6) out += ']';
  // Written as the URL serializer writes it, so that it compares with a grant as text.
  const bool default_port =
      (lower(scheme) == "http" && port == 80) || (lower(scheme) == "https" && port == 443);
  // Zero and negative ports are left out just as the scheme's default is.
  if (port > 0 && !default_port) {
    out += ':';
    out += std::to_string(port);
  }
  return out;
}

bool is_attachment(std::string_view content_disposition) {
  const std::string value = trim(content_disposition);
  const auto end = value.find(';');
  // Without a ';' the search gives npos and substr takes the whole value. "Attachment ;
  // filename=a.txt" is cut to "Attachment ", then trimmed and lowered, so it matches; an empty
  // header does not.
  return lower(trim(std::string_view(value).substr(0, end))) == "attachment";
}

std::string relay_reply_script(std::int64_t call, std::string_view text) {
  // dump() throws on invalid UTF-8, so the text is repaired first. The JSON string it returns has
  // its quotes, backslashes and line breaks escaped, so the reply stays a single string literal in
  // the script.
  const std::string quoted = nlohmann::json(utf8::lossy(text)).dump();
  return "window.__qorBridgeReply(" + std::to_string(call) + ", " + quoted + ");";
}

std::optional<std::pair<std::int64_t, std::string_view>> numbered_call(std::string_view text) {
  // Only the first line break separates: "12\nab\ncd" gives 12 and "ab\ncd", with later breaks
  // left in the call.
  const std::size_t cut = text.find('\n');
  // Sixteen digits hold every id up to 2^53.
  if (cut == std::string_view::npos || cut == 0 || cut > 16) return std::nullopt;
  std::uint64_t number = 0;
  for (const char c : text.substr(0, cut)) {
    if (c < '0' || c > '9') return std::nullopt;
    // At most sixteen digits get here, so the sum stays below 10^16 and cannot overflow 64 bits.
    number = number * 10 + static_cast<std::uint64_t>(c - '0');
  }
  // Sixteen digits can still exceed the limit: 9007199254740992 is 2^53 and passes,
  // 9007199254740993 does not.
  if (number > (std::uint64_t{1} << 53)) return std::nullopt;
  // The call's text is a view into the argument, so it is valid only as long as the caller's
  // buffer.
  return std::pair{static_cast<std::int64_t>(number), text.substr(cut + 1)};
}

std::string notification_identifier(std::string_view run, std::uint64_t id) {
  return std::string(run) + "." + std::to_string(id);
}

std::optional<std::uint64_t> notification_id(std::string_view run, std::string_view identifier) {
  // The size test comes first: it keeps the index of the '.' in range and leaves at least one
  // character after it, which digits.front() needs below.
  if (identifier.size() <= run.size() + 1 || !identifier.starts_with(run) ||
      identifier[run.size()] != '.') {
    return std::nullopt;
  }
  const std::string_view digits = identifier.substr(run.size() + 1);
  std::uint64_t id = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), id);
  // Stopping short of the end refuses "42x", and a number too large for 64 bits sets the error.
  // Refusing a leading zero leaves each id one spelling, so "042" is not taken for 42, and an id
  // of 0 does not read back.
  if (error != std::errc() || end != digits.data() + digits.size() || digits.front() == '0') {
    return std::nullopt;
  }
  return id;
}

}  // namespace qor::shell
