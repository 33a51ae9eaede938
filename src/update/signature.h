// minisign signatures over update packages: the public key and signature texts, both
// algorithms ("Ed" over the bytes, "ED" over their BLAKE2b-512 digest), the trusted comment and
// its global signature. Includes nothing of the GUI; callable from any thread.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "common/result.h"

namespace qor::update {

inline constexpr std::string_view kInvalidEncoding = "Invalid encoding in minisign data";
inline constexpr std::string_view kUnsupportedAlgorithm =
    "This signature algorithm is not supported by this implementation";
inline constexpr std::string_view kOtherKey =
    "The signature was created with a different key than the one provided";
inline constexpr std::string_view kVerificationFailed = "The signature verification failed";

// Standard base64 (RFC 4648 alphabet, padded). Errors name the first offending symbol.
Result<std::string> base64_decode(std::string_view text);

struct PublicKey {
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 32> key{};
};

struct Signature {
  bool prehashed = false;  // "ED": the signature covers the BLAKE2b-512 digest
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 64> signature{};
  std::string trusted_comment;
  std::array<std::uint8_t, 64> global_signature{};
};

// `text` is base64 of the .pub file, as built into the client.
Result<PublicKey> parse_public_key(std::string_view text);
// `text` is base64 of the .minisig file, as the release manifest carries it.
Result<Signature> parse_signature(std::string_view text);

// Reads the package from its start to its end, handing each piece to `sink`; a failed read is
// the verification's failure.
using ReadAll = std::function<Status(const std::function<void(std::string_view)>& sink)>;

// The whole check in its order: key, signature, key identifier, signature, global signature.
// `whole` gives the package as one contiguous view (needed for "Ed"); `stream` reads it in
// pieces (enough for "ED"). Yields the trusted comment, now known to be the signer's.
Result<std::string> verify(std::string_view public_key, std::string_view signature,
                           const std::function<Result<std::string_view>()>& whole,
                           const ReadAll& stream);

// For bytes already in memory.
Result<std::string> verify_bytes(std::string_view public_key, std::string_view signature,
                                 std::string_view package);

}  // namespace qor::update
