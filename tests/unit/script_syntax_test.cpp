// Every script the client puts into a page or runs there must run on the oldest engine it
// supports, Safari 11.0 (macOS 10.13.0): one newer construct and the engine throws the whole
// script away, taking keyboard zoom, the command bridge or the notification interface with it.
#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "files.h"
#include "process.h"
#include "shell/cocoa/relay.h"
#include "shell/native_rules.h"
#include "shell/new_window_guard.h"
#include "shell/shell.h"
#include "this_system.h"

namespace qor::shell {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

struct Script {
  std::string name;
  std::string text;
};

// Every asset script (read from the folder, so that a new one is never missed) and the scripts
// the relays are built from.
std::vector<Script> every_script() {
  std::vector<Script> out;
  for (const auto& entry : fs::directory_iterator(QOR_ASSETS_DIR)) {
    if (entry.path().extension() != ".js") continue;
    std::ifstream in(entry.path(), std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    out.push_back({entry.path().filename().string(), text.str()});
  }
  out.push_back({"token script", Shell::token_script("t")});
  out.push_back({"event script", Shell::event_script("t", "e", json::object())});
  out.push_back({"relay reply", relay_reply_script(1, "{}")});
  out.push_back({"page-world relay", cocoa::kRelayPageWorld});
  out.push_back({"relay with reply", cocoa::kRelayWithReply});
  out.push_back({"new-window guard", kNewWindowGuard});
  return out;
}

// The text with comments and the insides of string and template literals blanked out, so that
// a word in prose is not taken for code. (No regular expression literal in these scripts holds a
// quote or a comment mark.)
std::string code_only(const std::string& text) {
  std::string out = text;
  for (std::size_t i = 0; i < out.size();) {
    if (out.compare(i, 2, "//") == 0) {
      while (i < out.size() && out[i] != '\n') out[i++] = ' ';
    } else if (out.compare(i, 2, "/*") == 0) {
      const std::size_t end = out.find("*/", i + 2);
      const std::size_t stop = end == std::string::npos ? out.size() : end + 2;
      for (; i < stop; ++i) {
        if (out[i] != '\n') out[i] = ' ';
      }
    } else if (out[i] == '\'' || out[i] == '"' || out[i] == '`') {
      const char quote = out[i++];
      for (; i < out.size() && out[i] != quote; ++i) {
        if (out[i] == '\\' && i + 1 < out.size()) out[i++] = ' ';
        out[i] = ' ';
      }
      ++i;
    } else {
      ++i;
    }
  }
  return out;
}

// The names of class fields (Safari 14.1): at the top level of a class body, a member whose name
// is followed by `=` or `;` rather than by a method's parameter list.
std::vector<std::string> class_fields(const std::string& code) {
  std::vector<std::string> fields;
  for (std::size_t at = code.find("class"); at != std::string::npos;
       at = code.find("class", at + 5)) {
    const bool word = (at == 0 || !(std::isalnum(static_cast<unsigned char>(code[at - 1])) ||
                                    code[at - 1] == '_' || code[at - 1] == '$')) &&
                      at + 5 < code.size() &&
                      !(std::isalnum(static_cast<unsigned char>(code[at + 5])) ||
                        code[at + 5] == '_' || code[at + 5] == '$');
    if (!word) continue;
    std::size_t i = code.find('{', at);
    if (i == std::string::npos) break;
    int depth = 1;
    std::string member;
    for (++i; i < code.size() && depth > 0; ++i) {
      const char c = code[i];
      if (depth == 1 && (c == '=' || c == ';')) {
        if (member.find_first_not_of(" \t\n") != std::string::npos) fields.push_back(member);
        member.clear();
        // The rest of the field's value, up to the end of its statement.
        while (i < code.size() && code[i] != ';' && code[i] != '\n') ++i;
        continue;
      }
      if (c == '{' || c == '(' || c == '[') {
        ++depth;
        member.clear();
      } else if (c == '}' || c == ')' || c == ']') {
        --depth;
      } else if (depth == 1) {
        member += c;
      }
    }
  }
  return fields;
}

TEST(PageScriptSyntax, NothingNewerThanTheOldestEngineReads) {
  // With the Safari version that first read each.
  const std::pair<const char*, const char*> newer[] = {
      {"catch {", "11.1"},
      {"catch{", "11.1"},
      {"?.", "13.1"},
      {"??", "13.1"},
      {"globalThis", "12.1"},
      {".finally(", "11.1"},
      {".flat(", "12"},
      {"flatMap", "12"},
      {"Object.fromEntries", "12.1"},
      {"(?<", "16.4 (lookbehind) / 11.1 (named groups)"},
      {"toWellFormed", "17"},
  };
  const auto scripts = every_script();
  ASSERT_GE(scripts.size(), 9u);
  for (const Script& script : scripts) {
    SCOPED_TRACE(script.name);
    const std::string code = code_only(script.text);
    for (const auto& [token, since] : newer) {
      EXPECT_EQ(code.find(token), std::string::npos) << token << " needs Safari " << since;
    }
    EXPECT_EQ(class_fields(code), std::vector<std::string>{}) << "class fields need Safari 14.1";
  }

  // The checks above on a known sample, so that they cannot pass by finding nothing at all.
  EXPECT_EQ(class_fields(code_only("class A { x = 1; static y; get z() { return 1; } m(a = 2) {} "
                                   "#p = 3; }")),
            (std::vector<std::string>{" x ", " static y", " #p "}));
  EXPECT_EQ(
      class_fields(code_only("class A { constructor(a) { this.b = a; } m() { let c = 1; } }")),
      std::vector<std::string>{});
  EXPECT_EQ(code_only("a // b ?? c\n'?.' \"catch {\" `x?.y` /* ?? */").find_first_of("?{"),
            std::string::npos);
}

// The whole grammar, by a parser held to ECMAScript 2017: what no list of tokens catches (object
// spread, async iteration, a newer regular expression).
TEST(PageScriptSyntax, EveryScriptParsesAsECMAScript2017) {
  std::string node;
  if (test::run_command({"sh", "-c", "command -v node"}, {}, &node) != 0) {
    if (test::kMacOS) GTEST_SKIP() << "no node here: the token table above still ran";
    FAIL() << "node is missing: tools/setup installs it (node-acorn)";
  }
  test::TempDir dir;
  std::vector<std::string> args = {"node", QOR_SCRIPT_PARSER};
  for (const Script& script : every_script()) {
    std::string name = script.name;
    for (char& c : name) {
      if (!std::isalnum(static_cast<unsigned char>(c)) && c != '.') c = '-';
    }
    const fs::path file = dir.path() / name;
    std::ofstream(file, std::ios::binary) << script.text;
    args.push_back(file.string());
  }
  // The parser itself, on a sample it must refuse, then on the scripts.
  const fs::path newer = dir.path() / "newer";
  std::ofstream(newer) << "try { f(); } catch { }";
  EXPECT_EQ(test::run_command({"node", QOR_SCRIPT_PARSER, newer.string()}), 1);
  std::string out;
  EXPECT_EQ(test::run_command(args, {}, &out), 0) << out;
}

}  // namespace
}  // namespace qor::shell
