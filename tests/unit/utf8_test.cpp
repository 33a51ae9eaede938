/*
 * Checks which byte strings count as UTF-8 and how the lossy form replaces the rest, one U+FFFD
 * for each maximal broken part: a cut-off \xE5\xB0 gives one, while the overlong \xC0\xAF gives
 * two.
 */
#include "common/utf8.h"

#include <gtest/gtest.h>

namespace qor::utf8 {
namespace {

TEST(Utf8, ValidityAndLossyReplacement) {
  struct Case {
    std::string in;
    bool valid;
    std::string lossy;
  } cases[] = {
      {"", true, ""},
      {"plain /home/x", true, "plain /home/x"},
      {"小橼", true, "小橼"},
      {"\xEF\xBF\xBD", true, "\xEF\xBF\xBD"},  // a real U+FFFD is valid
      {"a\xFF"
       "b",
       false,
       "a\xEF\xBF\xBD"
       "b"},
      {"\xC0\xAF", false, "\xEF\xBF\xBD\xEF\xBF\xBD"},                  // overlong
      {"\xED\xA0\x80", false, "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // surrogate
      {"\xE5\xB0", false, "\xEF\xBF\xBD"},  // truncated: one maximal subpart
      {"\xE5\xB0x", false, "\xEF\xBF\xBDx"},
      {"\xF4\x90\x80\x80", false,
       "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // > U+10FFFF
      {"\xF0\x9F\x98\x80", true, "\xF0\x9F\x98\x80"},
  };
  // Valid input must come back unchanged. PrintToString keeps broken bytes readable in the failure
  // message.
  for (const auto& c : cases) {
    EXPECT_EQ(valid(c.in), c.valid) << testing::PrintToString(c.in);
    EXPECT_EQ(lossy(c.in), c.lossy) << testing::PrintToString(c.in);
  }
}

}  // namespace
}  // namespace qor::utf8
