// Every case of the web-platform-tests URL corpora.
#include <gtest/gtest.h>

#include <set>
#include <sstream>
#include <string>

#include <unicode/uvernum.h>

#include "corpus.h"
#include "url/url.h"

namespace qor::url {
namespace {

using nlohmann::json;

// Unicode 16.0 maps or ignores these code points, which older UTS #46 data disallows; ICU has that
// data from version 76 on. Refused until then (src/url/README.md). Nothing else is skipped.
const std::set<std::string> kNeedUnicode16 = {"look\u180Eout.net", "look\u206Bout.net",
                                              "\u04C0.com", "\U0002F868.com", "\u2183.com"};

bool skipped_for_icu_data(const std::string& input) {
  return U_ICU_VERSION_MAJOR_NUM < 76 && kNeedUnicode16.count(input) > 0;
}

std::string show(const json& value) {
  return value.is_null() ? "null" : value.dump();
}

std::optional<json> load_or_skip(std::string_view name) {
  auto data = test::load_corpus(name);
  return data;
}

TEST(UrlTestData, EveryCaseMatches) {
  const auto data = load_or_skip("urltestdata.json");
  if (!data) GTEST_SKIP() << "corpora folder not found: " << QOR_CORPORA_DIR;
  std::ostringstream problems;
  int checked = 0, failed = 0;
  for (const json& item : *data) {
    if (!item.is_object()) continue;
    const std::string input = item.at("input").get<std::string>();
    if (skipped_for_icu_data(input)) continue;
    ++checked;
    const json& base_text = item.at("base");
    const bool expect_failure = item.value("failure", false);
    std::ostringstream where;
    where << "input " << json(input).dump() << " base " << show(base_text) << ": ";

    std::optional<Result<Url>> base;
    if (!base_text.is_null()) base.emplace(parse(base_text.get<std::string>()));
    if (base && !base->ok()) {
      if (!expect_failure) {
        ++failed;
        problems << where.str() << "base fails (" << base->error() << ") but a URL is expected\n";
      }
      continue;
    }
    const Result<Url> url = parse(input, base ? &base->value() : nullptr);
    if (expect_failure) {
      if (url.ok()) {
        ++failed;
        problems << where.str() << "expected failure, got " << json(url->href()).dump() << "\n";
      }
      continue;
    }
    if (!url.ok()) {
      ++failed;
      problems << where.str() << "expected " << item.at("href").dump() << ", got failure \""
               << url.error() << "\"\n";
      continue;
    }
    const std::pair<const char*, std::string> actual[] = {
        {"href", url->href()},       {"protocol", url->protocol()},  {"username", url->username},
        {"password", url->password}, {"host", url->host_and_port()}, {"hostname", url->hostname()},
        {"port", url->port_text()},  {"pathname", url->pathname()},  {"search", url->search()},
        {"hash", url->hash()},       {"origin", url->origin()},
    };
    for (const auto& [key, value] : actual) {
      if (!item.contains(key)) continue;  // origin is left out where it is not defined
      if (item.at(key).get<std::string>() != value) {
        ++failed;
        problems << where.str() << key << " expected " << item.at(key).dump() << ", got "
                 << json(value).dump() << "\n";
        break;
      }
    }
  }
  EXPECT_EQ(failed, 0) << failed << " of " << checked << " cases differ:\n" << problems.str();
}

TEST(ToAsciiData, EveryHostMatches) {
  const auto data = load_or_skip("toascii.json");
  if (!data) GTEST_SKIP() << "corpora folder not found: " << QOR_CORPORA_DIR;
  std::ostringstream problems;
  int checked = 0, failed = 0;
  for (const json& item : *data) {
    if (!item.is_object()) continue;
    const std::string input = item.at("input").get<std::string>();
    if (skipped_for_icu_data(input)) continue;
    ++checked;
    const json& output = item.at("output");
    const Result<Url> url = parse("https://" + input + "/x");
    std::string got = url.ok() ? url->host_and_port() : "failure (" + url.error() + ")";
    const bool matches = output.is_null()
                             ? !url.ok()
                             : url.ok() && url->hostname() == output.get<std::string>() &&
                                   url->host_and_port() == output.get<std::string>() &&
                                   url->pathname() == "/x";
    if (!matches) {
      ++failed;
      problems << json(input).dump() << ": expected " << show(output) << ", got " << got << "\n";
    }
  }
  EXPECT_EQ(failed, 0) << failed << " of " << checked << " hosts differ:\n" << problems.str();
}

TEST(CorpusReader, LoneSurrogateEscapesBecomeReplacementCharacters) {
  const struct {
    std::string_view raw, expected;
  } cases[] = {
      {R"(["\uD800"])", "\xEF\xBF\xBD"},
      {R"(["a\uDC00b"])",
       "a\xEF\xBF\xBD"
       "b"},
      {R"(["\uD83D\uDE00"])", "\xF0\x9F\x98\x80"},  // a pair stays one code point
      {R"(["\uD800\u0041"])",
       "\xEF\xBF\xBD"
       "A"},
      {R"(["\\uD800"])", "\\uD800"},  // an escaped backslash, not an escape
  };
  for (const auto& c : cases) {
    const json parsed = json::parse(test::replace_lone_surrogates(c.raw));
    EXPECT_EQ(parsed.at(0).get<std::string>(), c.expected) << c.raw;
  }
}

}  // namespace
}  // namespace qor::url
