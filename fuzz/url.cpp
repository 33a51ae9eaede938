// The URL parser, alone and against a base: any bytes give a URL or a failure, and a URL's href
// parses back to itself (the URL Standard's serializer round-trips).
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "url/url.h"

namespace {

void check(std::string_view input, const qor::url::Url* base) {
  const auto url = qor::url::parse(input, base);
  if (!url) {
    if (url.error().empty()) std::abort();
    return;
  }
  const std::string href = url->href();
  const auto again = qor::url::parse(href);
  if (!again || again->href() != href) std::abort();
  // The getters must hold up too.
  (void)url->origin();
  (void)url->host_and_port();
  (void)url->pathname();
  (void)url->search();
  (void)url->hash();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  check(text, nullptr);
  // "base" newline "input": the part before the first line feed is parsed as the base.
  if (const auto newline = text.find('\n'); newline != std::string_view::npos) {
    const auto base = qor::url::parse(text.substr(0, newline));
    if (base) check(text.substr(newline + 1), &base.value());
  }
  static const auto fixed = qor::url::parse("http://user:pw@example.com:8080/a/b/c?q#f");
  check(text, &fixed.value());
  return 0;
}
