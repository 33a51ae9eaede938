// The test driver's reading of the key names the end-to-end tests use.
#include "shell/key_names.h"

#include <gtest/gtest.h>

namespace qor::shell {
namespace {

// ctrl stands for command and alt for option. The plus sign is both separator and key: "ctrl++"
// must give command with '+', and a lone "+" the plain character with no modifier.
TEST(KeyNames, ReadAsTheDriverPostsThem) {
  struct Case {
    const char* name;
    bool command, shift, option;
    char32_t character;
  } cases[] = {
      {"ctrl+comma", true, false, false, U','}, {"ctrl+shift+Return", true, true, false, U'\r'},
      {"alt+Left", false, false, true, 0xF702}, {"shift+Return", false, true, false, U'\r'},
      {"Escape", false, false, false, 0x1b},    {"BackSpace", false, false, false, 0x7f},
      {"q", false, false, false, U'q'},         {"ctrl++", true, false, false, U'+'},
      {"+", false, false, false, U'+'},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto key = parse_key_name(c.name);
    // Fatal, because the checks below dereference the result.
    ASSERT_TRUE(key);
    EXPECT_EQ(key->command, c.command);
    EXPECT_EQ(key->shift, c.shift);
    EXPECT_EQ(key->option, c.option);
    EXPECT_EQ(key->character, c.character);
  }
}

TEST(KeyNames, UnknownNamesAreRefusedNotGuessed) {
  // Among these are a modifier with no key after it, an unknown modifier, a modifier placed after
  // its key, and a key name cut short.
  for (const char* name : {"", "ctrl+", "hyper+a", "Return+ctrl", "F13", "ctrl+comm", "\x01"}) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(parse_key_name(name));
  }
}

}  // namespace
}  // namespace qor::shell
