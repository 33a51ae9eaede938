// WHATWG URL Standard: the basic URL parser, the URL record and its serializer.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"

namespace qor::url {

// Failure texts that callers and pages see.
inline constexpr std::string_view kEmptyHost = "empty host";
inline constexpr std::string_view kInvalidIdn = "invalid international domain name";
inline constexpr std::string_view kInvalidPort = "invalid port number";
inline constexpr std::string_view kInvalidIpv4 = "invalid IPv4 address";
inline constexpr std::string_view kInvalidIpv6 = "invalid IPv6 address";
inline constexpr std::string_view kInvalidDomainCharacter = "invalid domain character";
inline constexpr std::string_view kRelativeWithoutBase = "relative URL without a base";
inline constexpr std::string_view kInvalidHostCharacter = "invalid host character";

// The URL Standard's URL record.
struct Url {
  std::string scheme;  // without the trailing ':'
  std::string username;
  std::string password;
  std::optional<std::string> host;  // serialized host; "" is the empty host
  std::optional<std::uint16_t> port;
  bool opaque_path = false;
  std::vector<std::string> path;  // with an opaque path, its single element
  std::optional<std::string> query;
  std::optional<std::string> fragment;

  bool special() const;
  std::string href() const;    // the URL serializer
  std::string origin() const;  // ASCII serialization of the origin; "null" when opaque

  // The URL API's getters.
  std::string protocol() const;
  std::string hostname() const;
  std::string host_and_port() const;  // the "host" getter
  std::string port_text() const;
  std::string pathname() const;
  std::string search() const;
  std::string hash() const;
};

// `href` as a person reads it: a domain's "xn--" labels in Unicode, as they were typed; the rest as
// serialized. For showing only (whatever loads uses the serialized form); an address that does not
// parse, or whose host does not decode, is returned as it is.
std::string display_address(std::string_view href);

// The basic URL parser. Any byte sequence is accepted; invalid UTF-8 is decoded with replacement.
Result<Url> parse(std::string_view input, const Url* base = nullptr);

// An address as a log line may name it: without user information, query and fragment, which can
// carry a password or a token, and on one line. Whatever the input, parsed or not.
std::string for_log(std::string_view address);

}  // namespace qor::url
