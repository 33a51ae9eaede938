#include "update/signature.h"

#include <sodium.h>

#include <cstdio>
#include <vector>

#include "common/utf8.h"

namespace qor::update {

namespace {

int sextet(unsigned char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

std::string symbol(unsigned char c) {
  char text[24];
  if (c >= 0x21 && c < 0x7F) {
    std::snprintf(text, sizeof text, "'%c' (0x%02X)", c, c);
  } else {
    std::snprintf(text, sizeof text, "0x%02X", c);
  }
  return text;
}

std::string_view kBadEnd = "Invalid base64 end of input: missing or misplaced padding";

// The text's lines as a line reader sees them: split at "\n", a "\r" before it dropped, no empty
// line after a final "\n".
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const auto end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (end != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
  }
  return lines;
}

// Outer text: base64, then UTF-8. `what` names the file whose contents were expected.
Result<std::string> decode_text(std::string_view text, const char* kind, const char* file) {
  auto bytes = base64_decode(text);
  if (!bytes) return bytes;
  if (!utf8::valid(*bytes)) {
    return fail(std::string("The ") + kind + " decoded from base64 is not UTF-8 text: \"" +
                utf8::lossy(*bytes) + "\". Give the contents of the " + file + ".");
  }
  return bytes;
}

// Inner line: base64 of exactly `size` bytes, or the encoding failure.
template <std::size_t N>
Result<std::array<std::uint8_t, N>> decode_exact(std::string_view line) {
  const auto bytes = base64_decode(line);
  if (!bytes || bytes->size() != N) return fail(std::string(kInvalidEncoding));
  std::array<std::uint8_t, N> out;
  std::copy(bytes->begin(), bytes->end(), out.begin());
  return out;
}

bool sodium_ready() {
  static const bool ready = sodium_init() >= 0;
  return ready;
}

}  // namespace

Result<std::string> base64_decode(std::string_view text) {
  const std::size_t n = text.size();
  std::size_t data_end = text.find('=');
  if (data_end == std::string_view::npos) data_end = n;
  for (std::size_t i = 0; i < n; ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    const bool ok = i < data_end ? sextet(c) >= 0 : c == '=';
    if (!ok) return fail("Invalid base64 symbol " + symbol(c) + " at offset " + std::to_string(i));
  }
  const std::size_t padding = n - data_end;
  if (data_end % 4 == 1) return fail("Invalid base64 input length " + std::to_string(n));
  // Padding is required, and exactly as much as the last group needs.
  const std::size_t needed = (4 - data_end % 4) % 4;
  if (padding != needed) return fail(std::string(kBadEnd));

  std::string out;
  out.reserve(data_end / 4 * 3 + 2);
  std::uint32_t acc = 0;
  int bits = 0;
  for (std::size_t i = 0; i < data_end; ++i) {
    acc = (acc << 6) | static_cast<std::uint32_t>(sextet(static_cast<unsigned char>(text[i])));
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>((acc >> bits) & 0xFF);
    }
  }
  // Bits left over must be zero, or two texts would decode to the same bytes.
  if (bits > 0 && (acc & ((1u << bits) - 1)) != 0) {
    return fail("Invalid last base64 symbol " +
                symbol(static_cast<unsigned char>(text[data_end - 1])) + " at offset " +
                std::to_string(data_end - 1));
  }
  return out;
}

Result<PublicKey> parse_public_key(std::string_view text) {
  const auto decoded = decode_text(text, "public key", "public key (.pub) file");
  if (!decoded) return fail(decoded.error());
  const auto lines = lines_of(*decoded);
  if (lines.size() < 2) return fail(std::string(kInvalidEncoding));
  const auto raw = decode_exact<42>(lines[1]);
  if (!raw) return fail(raw.error());
  if ((*raw)[0] != 'E' || ((*raw)[1] != 'D' && (*raw)[1] != 'd')) {
    return fail(std::string(kUnsupportedAlgorithm));
  }
  PublicKey key;
  std::copy(raw->begin() + 2, raw->begin() + 10, key.key_id.begin());
  std::copy(raw->begin() + 10, raw->end(), key.key.begin());
  return key;
}

Result<Signature> parse_signature(std::string_view text) {
  const auto decoded = decode_text(text, "signature", "package's signature (.minisig) file");
  if (!decoded) return fail(decoded.error());
  const auto lines = lines_of(*decoded);
  constexpr std::string_view kPrefix = "trusted comment: ";
  if (lines.size() < 4) return fail(std::string(kInvalidEncoding));
  const auto raw = decode_exact<74>(lines[1]);
  if (!raw) return fail(raw.error());
  if (!lines[2].starts_with(kPrefix)) return fail(std::string(kInvalidEncoding));
  const auto global = decode_exact<64>(lines[3]);
  if (!global) return fail(global.error());
  if ((*raw)[0] != 'E' || ((*raw)[1] != 'd' && (*raw)[1] != 'D')) {
    return fail(std::string(kUnsupportedAlgorithm));
  }
  Signature sig;
  sig.prehashed = (*raw)[1] == 'D';
  std::copy(raw->begin() + 2, raw->begin() + 10, sig.key_id.begin());
  std::copy(raw->begin() + 10, raw->end(), sig.signature.begin());
  sig.trusted_comment = std::string(lines[2].substr(kPrefix.size()));
  sig.global_signature = *global;
  return sig;
}

Result<std::string> verify(std::string_view public_key, std::string_view signature,
                           const std::function<Result<std::string_view>()>& whole,
                           const ReadAll& stream) {
  if (!sodium_ready()) return fail("libsodium could not be initialised");
  const auto key = parse_public_key(public_key);
  if (!key) return fail(key.error());
  const auto sig = parse_signature(signature);
  if (!sig) return fail(sig.error());
  if (key->key_id != sig->key_id) return fail(std::string(kOtherKey));

  bool good = false;
  if (sig->prehashed) {
    crypto_generichash_blake2b_state state;
    crypto_generichash_blake2b_init(&state, nullptr, 0, crypto_generichash_blake2b_BYTES_MAX);
    auto read = stream([&](std::string_view piece) {
      crypto_generichash_blake2b_update(
          &state, reinterpret_cast<const unsigned char*>(piece.data()), piece.size());
    });
    if (!read) return fail(read.error());
    unsigned char digest[crypto_generichash_blake2b_BYTES_MAX];
    crypto_generichash_blake2b_final(&state, digest, sizeof digest);
    good = crypto_sign_verify_detached(sig->signature.data(), digest, sizeof digest,
                                       key->key.data()) == 0;
  } else {
    const auto bytes = whole();
    if (!bytes) return fail(bytes.error());
    good = crypto_sign_verify_detached(sig->signature.data(),
                                       reinterpret_cast<const unsigned char*>(bytes->data()),
                                       bytes->size(), key->key.data()) == 0;
  }
  if (!good) return fail(std::string(kVerificationFailed));

  std::string signed_comment(sig->signature.begin(), sig->signature.end());
  signed_comment += sig->trusted_comment;
  if (crypto_sign_verify_detached(sig->global_signature.data(),
                                  reinterpret_cast<const unsigned char*>(signed_comment.data()),
                                  signed_comment.size(), key->key.data()) != 0) {
    return fail(std::string(kVerificationFailed));
  }
  return sig->trusted_comment;
}

Result<std::string> verify_bytes(std::string_view public_key, std::string_view signature,
                                 std::string_view package) {
  return verify(
      public_key, signature, [package]() -> Result<std::string_view> { return package; },
      [package](const std::function<void(std::string_view)>& sink) -> Status {
        sink(package);
        return {};
      });
}

}  // namespace qor::update
