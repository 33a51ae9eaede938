// The feed answer: bytes read as JSON the way the feed reads a body, then as a release manifest,
// then the choice of this client's package and the version decision.
#include <cstdint>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string_view>

#include "update/choose.h"
#include "update/feed.h"

using namespace qor::update;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto value = nlohmann::json::parse(text, nullptr, false);
  if (value.is_discarded()) return 0;
  const auto manifest = read_manifest(value);
  if (!manifest) {
    if (manifest.error().empty()) std::abort();
    return 0;
  }
  static const auto current = parse_version("0.2.1");
  const auto chosen = choose(*manifest, {"darwin-x86_64-app", "darwin-x86_64"}, *current);
  if (!chosen && chosen.error().empty()) std::abort();
  (void)feed_address("http://127.0.0.1/{{current_version}}/{{target}}/{{arch}}",
                     manifest->version.text(), {"darwin", "x86_64", "app"});
  return 0;
}
