// Domain to ASCII: UTS #46 through ICU, with the options the URL Standard sets for a parser that
// is not strict.
#include <unicode/uidna.h>

#include <algorithm>
#include <memory>

#include "url/internal.h"
#include "url/url.h"

namespace qor::url::detail {

namespace {

bool is_ascii(std::string_view s) {
  return std::all_of(s.begin(), s.end(),
                     [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

struct IdnaCloser {
  void operator()(UIDNA* idna) const { uidna_close(idna); }
};

// One converter for the process: ICU documents a UIDNA as usable from several threads at once.
const UIDNA* converter() {
  static const std::unique_ptr<UIDNA, IdnaCloser> idna = [] {
    UErrorCode status = U_ZERO_ERROR;
    // Non-transitional, CheckBidi and CheckJoiners on; without UIDNA_USE_STD3_RULES.
    std::unique_ptr<UIDNA, IdnaCloser> made(uidna_openUTS46(
        UIDNA_NONTRANSITIONAL_TO_ASCII | UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ, &status));
    if (U_FAILURE(status)) made.reset();
    return made;
  }();
  return idna.get();
}

// ICU always reports these; they belong to CheckHyphens and VerifyDnsLength, which the URL
// Standard turns off (an empty label is only a DNS length matter).
constexpr std::uint32_t kIgnoredErrors =
    UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG | UIDNA_ERROR_DOMAIN_NAME_TOO_LONG |
    UIDNA_ERROR_LEADING_HYPHEN | UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;

using Conversion = int32_t (*)(const UIDNA*, const char*, int32_t, char*, int32_t, UIDNAInfo*,
                               UErrorCode*);

// One of ICU's UTF-8 name conversions, with the output grown once when it is too small; nothing
// on any error but those the URL Standard ignores.
std::optional<std::string> convert(Conversion conversion, std::string_view input) {
  const UIDNA* idna = converter();
  if (idna == nullptr || input.size() > static_cast<std::size_t>(INT32_MAX / 4)) {
    return std::nullopt;
  }
  const auto length = static_cast<int32_t>(input.size());
  std::string out(input.size() * 2 + 16, '\0');
  for (int attempt = 0; attempt < 2; ++attempt) {
    UIDNAInfo info = UIDNA_INFO_INITIALIZER;
    UErrorCode status = U_ZERO_ERROR;
    const int32_t written = conversion(idna, input.data(), length, out.data(),
                                       static_cast<int32_t>(out.size()), &info, &status);
    if (status == U_BUFFER_OVERFLOW_ERROR && attempt == 0) {
      out.assign(static_cast<std::size_t>(written), '\0');
      continue;
    }
    if (U_FAILURE(status) || (info.errors & ~kIgnoredErrors) != 0 || written < 0) break;
    out.resize(static_cast<std::size_t>(written));
    return out;
  }
  return std::nullopt;
}

}  // namespace

Result<std::string> domain_to_ascii(std::string_view domain) {
  // The URL Standard takes an ASCII domain lower-cased as it is, "xn--" labels and all.
  if (is_ascii(domain)) {
    if (domain.empty()) return fail(std::string(kInvalidIdn));
    std::string out(domain);
    for (char& c : out) c = ascii_lower(c);
    return out;
  }
  // UTS #46 maps U+1E9E to U+00DF since Unicode 15.1; ICU with older data (Debian's 72 has 15.0)
  // gives "ss", another host rather than a failure, so this one mapping is made first.
  std::string input(domain);
  for (std::size_t at = input.find("\xE1\xBA\x9E"); at != std::string::npos;
       at = input.find("\xE1\xBA\x9E", at)) {
    input.replace(at, 3, "\xC3\x9F");
  }
  auto out = convert(uidna_nameToASCII_UTF8, input);
  if (!out || out->empty()) return fail(std::string(kInvalidIdn));
  return std::move(*out);
}

std::optional<std::string> domain_to_unicode(std::string_view domain) {
  return convert(uidna_nameToUnicodeUTF8, domain);
}

}  // namespace qor::url::detail
