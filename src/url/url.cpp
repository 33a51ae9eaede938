// The URL serializer, the URL API's getters and origins.
#include "url/url.h"

#include <algorithm>

#include "common/utf8.h"
#include "url/internal.h"

namespace qor::url {

std::string Url::pathname() const {
  if (opaque_path) return path.empty() ? std::string() : path[0];
  std::string out;
  for (const std::string& segment : path) {
    out += '/';
    out += segment;
  }
  return out;
}

std::string Url::href() const {
  std::string out = scheme;
  out += ':';
  if (host) {
    out += "//";
    if (!username.empty() || !password.empty()) {
      out += username;
      if (!password.empty()) {
        out += ':';
        out += password;
      }
      out += '@';
    }
    out += *host;
    if (port) {
      out += ':';
      out += std::to_string(*port);
    }
  } else if (!opaque_path && path.size() > 1 && path[0].empty()) {
    // Without it, "web+demo:/.//not-a-host/" would serialize to something that parses with a host.
    out += "/.";
  }
  out += pathname();
  if (query) {
    out += '?';
    out += *query;
  }
  if (fragment) {
    out += '#';
    out += *fragment;
  }
  return out;
}

std::string Url::origin() const {
  if (scheme == "blob") {
    // file: origins are opaque too, so only http(s) inner URLs give a tuple origin.
    auto inner = parse(pathname());
    if (inner.ok() && (inner->scheme == "http" || inner->scheme == "https")) {
      return inner->origin();
    }
    return "null";
  }
  if (scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" ||
      scheme == "ftp") {
    std::string out = scheme;
    out += "://";
    out += host.value_or("");
    if (port) out.append(":").append(std::to_string(*port));
    return out;
  }
  return "null";
}

std::string Url::protocol() const {
  return scheme + ":";
}

std::string Url::hostname() const {
  return host.value_or("");
}

std::string Url::host_and_port() const {
  if (!host) return "";
  if (!port) return *host;
  return *host + ":" + std::to_string(*port);
}

std::string Url::port_text() const {
  return port ? std::to_string(*port) : "";
}

std::string Url::search() const {
  if (!query || query->empty()) return "";
  return "?" + *query;
}

std::string Url::hash() const {
  if (!fragment || fragment->empty()) return "";
  return "#" + *fragment;
}

std::string for_log(std::string_view address) {
  if (auto parsed = parse(address); parsed.ok()) {
    Url shown = std::move(*parsed);
    shown.username.clear();
    shown.password.clear();
    shown.query.reset();
    shown.fragment.reset();
    return shown.href();
  }
  // Not an address the parser takes ("http://", a half-typed one): cut the same parts by hand.
  std::string_view kept = address.substr(0, address.find_first_of("?#"));
  std::string cut;
  if (const auto authority = kept.find("://"); authority != std::string_view::npos) {
    const auto start = authority + 3;
    const auto end = std::min(kept.find_first_of("/\\", start), kept.size());
    const auto at = kept.substr(start, end - start).rfind('@');
    cut.append(kept.substr(0, start));
    cut.append(kept.substr(at == std::string_view::npos ? start : start + at + 1));
  } else {
    cut.assign(kept);
  }
  // A line break would let an address write a log line of its own.
  std::string out;
  for (const unsigned char b : utf8::lossy(cut)) {
    if (b < 0x20 || b == 0x7f) {
      detail::percent_encode_byte(out, b);
    } else {
      out += static_cast<char>(b);
    }
  }
  return out;
}

std::string display_address(std::string_view href) {
  auto parsed = parse(href);
  // Only a domain carries "xn--" labels; an IPv6 address or an opaque host never decodes to
  // anything else.
  if (!parsed.ok() || !parsed->special() || !parsed->host ||
      parsed->host->find("xn--") == std::string::npos) {
    return std::string(href);
  }
  const auto unicode = detail::domain_to_unicode(*parsed->host);
  if (!unicode) return std::string(href);
  parsed->host = *unicode;
  return parsed->href();
}

}  // namespace qor::url
