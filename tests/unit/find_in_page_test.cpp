#include "shell/find_in_page.h"

#include <gtest/gtest.h>

namespace qor::shell {
namespace {

TEST(FindInPage, TheFieldSaysWhichMatchOfHowMany) {
  struct Case {
    unsigned index, total;
    const char* says;
  } cases[] = {
      {0, 0, "无匹配"},
      {1, 3, "1 / 3"},
      {3, 3, "3 / 3"},
      {0, 300, "300 处匹配"},
      // A place the engine's count does not hold: in a frame the page's count cannot see.
      {4, 3, "3 处匹配"},
      {1000, 1000, "1000 / 1000"},
      // The engine's word for more than it counts is the largest number there is.
      {7, 1001, "7 / 1000+"},
      {0, 4294967295u, "1000+ 处匹配"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(find_count_text(c.index, c.total), c.says) << c.index << " " << c.total;
  }
}

// Whatever the person types is the text looked for and nothing else: quotes, line breaks and the
// names the script's values go by stay text.
TEST(FindInPage, TheTextLookedForIsOneStringLiteralOfTheScript) {
  struct Case {
    std::string text;
    bool count_all;
    std::string head;
  } cases[] = {
      {"apple", false, R"(const text = "apple", countAll = false, limit = 1000;)"},
      {"a'b\"c\n", true, R"(const text = "a'b\"c\n", countAll = true, limit = 1000;)"},
      {"$ALL $LIMIT", false, R"(const text = "$ALL $LIMIT", countAll = false, limit = 1000;)"},
      {"})();alert(1);(()=>{", false,
       R"(const text = "})();alert(1);(()=>{", countAll = false, limit = 1000;)"},
  };
  for (const auto& c : cases) {
    const std::string script = find_position_script(c.text, c.count_all);
    EXPECT_NE(script.find(c.head), std::string::npos) << c.text << "\n" << script;
    EXPECT_EQ(script.find("$TEXT"), std::string::npos) << c.text;
  }
}

}  // namespace
}  // namespace qor::shell
