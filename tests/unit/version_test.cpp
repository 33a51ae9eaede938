/*
 * Checks that version text is parsed strictly, written back in canonical form, and ordered
 * totally, build metadata included.
 */
#include "update/version.h"

#include <gtest/gtest.h>

namespace qor::update {
namespace {

TEST(Version, ParsesAndWritesCanonicalText) {
  struct Case {
    std::string in, text;
  } cases[] = {
      {"0.2.1", "0.2.1"},
      {"v0.2.2", "0.2.2"},
      {"vvv1.0.0-rc.1+build.5", "1.0.0-rc.1+build.5"},
      {"1.0.0+007", "1.0.0+007"},  // leading zeros allowed in build metadata
      {"1.0.0-x-y-z.--", "1.0.0-x-y-z.--"},
      {"18446744073709551615.0.0", "18446744073709551615.0.0"},
  };
  // Leading v's are dropped and the rest is kept. 18446744073709551615 is 2^64 - 1, the largest
  // number accepted; one more is refused in the list below.
  for (const auto& c : cases) {
    const auto v = parse_version(c.in);
    ASSERT_TRUE(v.ok()) << c.in << ": " << v.error();
    EXPECT_EQ(v->text(), c.text);
  }
  for (std::string_view bad :
       {"", "v", "1", "1.2", "1.2.3.4", "01.2.3", "1.2.3-01", "1.2.3-", "1.2.3+", "1.2.3-a..b",
        "1.2.3-a_b", " 1.2.3", "1.2.3 ", "V1.2.3", "18446744073709551616.0.0", "1.x.3", "-1.2.3"}) {
    EXPECT_FALSE(parse_version(bad).ok()) << bad;
  }
}

TEST(Version, OrderingWithBuildMetadataAfterPrecedence) {
  // Each version ranks strictly above the one before it.
  const char* ascending[] = {
      "0.2.1-rc.1",  "0.2.1",         "0.2.1+2",
      "0.2.1+10",    "0.2.1+a",       "0.2.2-beta.1",
      "1.0.0-alpha", "1.0.0-alpha.1", "1.0.0-alpha.beta",
      "1.0.0-beta",  "1.0.0-beta.2",  "1.0.0-beta.11",
      "1.0.0-rc.1",  "1.0.0",         "2.0.0",
      "2.1.0",       "2.1.1",         "10.0.0",
  };
  // Compares each pair in both directions, not just neighbours, so an ordering that is not
  // transitive fails too. Numeric build parts compare by value, which puts +2 before +10, and +a
  // follows both.
  for (std::size_t i = 0; i + 1 < std::size(ascending); ++i) {
    for (std::size_t j = i + 1; j < std::size(ascending); ++j) {
      const auto lo = parse_version(ascending[i]), hi = parse_version(ascending[j]);
      EXPECT_TRUE(newer(*hi, *lo)) << ascending[j] << " > " << ascending[i];
      EXPECT_FALSE(newer(*lo, *hi)) << ascending[i] << " < " << ascending[j];
    }
  }
  // The leading v plays no part in the order, and equal build metadata compares as equal.
  EXPECT_FALSE(newer(*parse_version("v0.2.1"), *parse_version("0.2.1")));
  EXPECT_TRUE(compare(*parse_version("1.0.0+a.1"), *parse_version("1.0.0+a.1")) == 0);
}

}  // namespace
}  // namespace qor::update
