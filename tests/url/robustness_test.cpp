// Arbitrary and pathological inputs: each must give a URL or a failure, never a crash or a hang
// (the sanitizer build turns memory errors into failures). A URL's href must parse back to itself,
// which the URL Standard guarantees for its serializer.
#include <gtest/gtest.h>

#include <random>

#include "url/url.h"

namespace qor::url {
namespace {

void expect_stable(std::string_view input, const Url* base = nullptr) {
  const auto url = parse(input, base);
  if (!url.ok()) {
    EXPECT_FALSE(url.error().empty());
    return;
  }
  const std::string href = url->href();
  const auto again = parse(href);
  ASSERT_TRUE(again.ok()) << "href " << href << " does not parse: " << again.error();
  EXPECT_EQ(again->href(), href);
}

TEST(Robustness, RandomBytes) {
  // URL-significant characters are drawn more often than other bytes so the inputs reach deep
  // into the state machine; the rest covers invalid UTF-8.
  static constexpr std::string_view kPieces[] = {"http://",
                                                 "https://",
                                                 "file:",
                                                 "qor:",
                                                 "//",
                                                 "/",
                                                 "\\",
                                                 ":",
                                                 "@",
                                                 "[",
                                                 "]",
                                                 "::",
                                                 ".",
                                                 "..",
                                                 "%",
                                                 "%2e",
                                                 "?",
                                                 "#",
                                                 "0x",
                                                 "1",
                                                 "255",
                                                 "C|",
                                                 "xn--",
                                                 "\xC3\x9F",
                                                 "\xE3\x80\x82",
                                                 "\xE2\x80\x8D",
                                                 "-",
                                                 " ",
                                                 "\t",
                                                 "a",
                                                 "Z"};
  std::mt19937 rng(20240501);
  const auto base = parse("http://user:pw@example.com:8080/a/b/c?q#f");
  ASSERT_TRUE(base.ok());
  for (int n = 0; n < 4000; ++n) {
    std::string input;
    const int parts = std::uniform_int_distribution<int>(0, 24)(rng);
    for (int k = 0; k < parts; ++k) {
      if (rng() % 3 == 0) {
        input += static_cast<char>(rng() & 0xFF);
      } else {
        input += kPieces[rng() % std::size(kPieces)];
      }
    }
    SCOPED_TRACE(input);
    expect_stable(input);
    expect_stable(input, &base.value());
  }
}

TEST(Robustness, LargeAndPathologicalInputs) {
  // One input of a full MiB; the rest are smaller to keep the run short under the sanitizers,
  // still large enough that quadratic work would take minutes.
  constexpr std::size_t kMiB = 1 << 20;
  constexpr std::size_t kBig = 1 << 17;
  const auto repeat = [](std::string_view piece) {
    std::string out;
    while (out.size() < kBig) out += piece;
    return out;
  };
  const std::string inputs[] = {
      "http://a/" + std::string(kMiB, 'x') + "?q#f",
      "http://" + std::string(kBig, 'a') + "/",
      "http://" + std::string(kBig, '.') + "/",
      "http://a/" + repeat("../") + "x",
      "file:///" + repeat("..\\"),
      "http://a/" + std::string(kBig, '.') + "/x",
      "http://[" + repeat("1:") + "]/",
      "http://[" + repeat("::") + "]/",
      "http://" + std::string(kBig, '1') + "/",
      "http://1." + std::string(kBig, '0') + "/",
      "http://0x" + std::string(kBig, 'f') + "/",
      "http://a:" + std::string(kBig, '9') + "/",
      "http://" + std::string(kBig, '@') + "a/",
      "http://" +
          repeat("\xC3\x9F"
                 "a.") +
          "/",
      "http://" +
          repeat("\xC3\x9F"
                 "a-") +
          "/",
      "http://" + repeat("xn--zca.\xC3\x9F.") + "/",
      "http://xn--" + std::string(kBig, 'a') + ".\xC3\x9F/",
      std::string(kBig, '\xFF'),
      "qor:" + std::string(kBig, ' ') + "x",
      "qor://" + repeat("%zz") + "/",
      "http://a/?" + std::string(kBig, '\x80'),
  };
  for (const std::string& input : inputs) {
    SCOPED_TRACE(input.substr(0, 40));
    expect_stable(input);
  }
}

}  // namespace
}  // namespace qor::url
