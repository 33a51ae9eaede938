// The minisign public key and signature readers, the whole check over a small package, and the
// reader of the release fields in a trusted comment: the first byte picks which text the rest is,
// so one target reaches every reader.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "update/signature.h"
#include "update/signed_release.h"

using namespace qor::update;

namespace {

// The public half of a key made with minisign for the seeds (fuzz/seeds/minisign), which sign the
// bytes "package"; the secret half was thrown away.
constexpr std::string_view kKey =
    "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgNTFBOEY4ODg3NkJFNzgwNQpSV1FGZUw1MmlQaW9VWV"
    "dm"
    "eEZvZVJ2R0xNa0thK01mZkVpN3lxYTU5eC9kRnYxaVZWY2hjcVdPYwo=";

template <class T>
void expect_reason(const T& result) {
  if (!result && result.error().empty()) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  switch (data[0] % 5) {
    case 0: {
      const auto key = parse_public_key(text);
      if (!key && key.error().empty()) std::abort();
      break;
    }
    case 1: {
      const auto signature = parse_signature(text);
      if (!signature && signature.error().empty()) std::abort();
      break;
    }
    case 2:
      expect_reason(verify_bytes(kKey, text, "package"));
      break;
    case 3:
      expect_reason(read_trusted_comment(text));
      expect_reason(check_signed_release(text, {"0.2.2", "0.2.1", {"linux-x86_64"}, false}));
      expect_reason(check_signed_release(text, {"0.2.2", "0.2.1", {"linux-x86_64"}, true}));
      break;
    default: {
      const auto decoded = base64_decode(text);
      if (!decoded && decoded.error().empty()) std::abort();
      break;
    }
  }
  return 0;
}
