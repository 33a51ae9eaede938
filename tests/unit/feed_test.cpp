#include "update/feed.h"

#include <gtest/gtest.h>

#include "feed_server.h"

namespace qor::update {
namespace {

using json = nlohmann::json;

const Platform kMac{"darwin", "x86_64", "app"};

json dynamic(std::string version, std::string url = "https://dl.example/p.tar.gz") {
  return {{"version", version}, {"url", url}, {"signature", "c2ln"}};
}

json with_platforms(std::string version, json platforms) {
  return {{"version", version}, {"platforms", platforms}};
}

json entry(std::string url) {
  return {{"url", url}, {"signature", "sig-" + url}};
}

using test::FeedServer;
using test::unreachable;

class Feed : public testing::Test {
 protected:
  Result<std::optional<Release>> check_with(std::vector<std::string> endpoints,
                                            std::string current = "0.2.1") {
    Updater updater{{}, current, kMac, "/tmp/bundle"};
    updater.settings.endpoints = std::move(endpoints);
    return check(updater);
  }
  FeedServer server;
};

TEST_F(Feed, OutcomesOverOneOrMoreAddresses) {
  server.answer("/204", {204, ""});
  server.answer("/404", {404, "nope"});
  server.answer("/500", {500, ""});
  server.answer("/newer", {200, dynamic("0.2.2").dump()});
  server.answer("/v-newer", {200, dynamic("v0.2.2").dump()});
  server.answer("/same", {200, dynamic("0.2.1").dump()});
  server.answer("/older", {200, dynamic("0.1.9").dump()});
  server.answer("/build", {200, dynamic("0.2.1+2").dump()});
  server.answer("/beta", {200, dynamic("0.2.2-beta.1").dump()});
  server.answer("/rc", {200, dynamic("0.2.1-rc.1").dump()});
  server.answer("/not-json", {200, "<html>oops</html>"});
  server.answer("/no-url", {200, json{{"version", "0.2.2"}}.dump()});
  server.answer("/no-sig", {200, json{{"version", "0.2.2"}, {"url", "https://x/p"}}.dump()});
  server.answer("/both-keys",
                {200, with_platforms("0.2.2", {{"darwin-x86_64", entry("https://a/plain")},
                                               {"darwin-x86_64-app", entry("https://a/app")}})
                          .dump()});
  server.answer(
      "/plain-key",
      {200, with_platforms("0.2.2", {{"darwin-x86_64", entry("https://a/plain")}}).dump()});
  server.answer("/no-keys-same",
                {200, with_platforms("0.2.1", {{"linux-x86_64", entry("https://a/l")}}).dump()});
  server.answer("/redirect", {302, "", "/newer"});
  server.answer("/loop", {302, "", "/loop"});

  const std::string down = unreachable();
  const std::string fallback =
      "None of the fallback platforms `[\"darwin-x86_64-app\", \"darwin-x86_64\"]` were found in "
      "the response `platforms` object";
  struct Case {
    std::vector<std::string> paths;  // "!" is an unreachable address
    std::string outcome;             // "current", "available <version> <url>", or the error
    bool prefix = false;
  } cases[] = {
      {{"/204", "/newer"}, "current"},
      {{"/newer"}, "available 0.2.2 https://dl.example/p.tar.gz"},
      {{"/v-newer"}, "available 0.2.2 https://dl.example/p.tar.gz"},
      {{"/same"}, "current"},
      {{"/older"}, "current"},
      {{"/build"}, "available 0.2.1+2 https://dl.example/p.tar.gz"},
      {{"/beta"}, "available 0.2.2-beta.1 https://dl.example/p.tar.gz"},
      {{"/rc"}, "current"},
      {{"/404", "/newer"}, "available 0.2.2 https://dl.example/p.tar.gz"},
      {{"/404", "/500"}, std::string(kNoValidRelease)},
      {{"!", "/404"}, "Failed to connect to 127.0.0.1 port", true},
      {{"!", "/newer"}, "available 0.2.2 https://dl.example/p.tar.gz"},
      {{"/not-json", "/newer"}, "error decoding response body: ", true},
      {{"/no-url"}, std::string(kNoUrl)},
      {{"/no-sig"}, std::string(kNoSignature)},
      {{"/no-url", "/404"}, std::string(kNoUrl)},  // a manifest error outlives a later 404
      {{"/no-url", "/newer"}, "available 0.2.2 https://dl.example/p.tar.gz"},
      {{"/both-keys"}, "available 0.2.2 https://a/app"},
      {{"/plain-key"}, "available 0.2.2 https://a/plain"},
      {{"/no-keys-same"}, fallback},
      {{"/redirect"}, "available 0.2.2 https://dl.example/p.tar.gz"},
      {{"/loop"}, "Maximum (10) redirects followed", true},
      {{}, std::string(kNoValidRelease)},
  };
  for (const auto& c : cases) {
    std::vector<std::string> endpoints;
    for (const auto& p : c.paths) endpoints.push_back(p == "!" ? down : server.url(p));
    const auto got = check_with(endpoints);
    std::string outcome;
    if (!got) {
      outcome = got.error();
    } else if (!*got) {
      outcome = "current";
    } else {
      outcome = "available " + (*got)->version + " " + (*got)->download_url;
    }
    if (c.prefix) {
      EXPECT_EQ(outcome.rfind(c.outcome, 0), 0u) << c.paths[0] << ": " << outcome;
    } else {
      EXPECT_EQ(outcome, c.outcome) << (c.paths.empty() ? "" : c.paths[0]);
    }
  }
}

TEST_F(Feed, RequestCarriesAcceptAndAgent) {
  server.answer("/newer", {200, dynamic("0.2.2").dump()});
  ASSERT_TRUE(check_with({server.url("/newer")}).ok());
  EXPECT_EQ(server.last_accept(), "application/json");
  EXPECT_EQ(server.last_agent(), "qor-desktop/0.2.1");
}

TEST_F(Feed, PlaceholdersAreFilledEvenWhenEncoded) {
  server.answer("/darwin/x86_64/0.2.1", {204, ""});
  server.answer("/v/1.0.0+7/app", {204, ""});  // the server decodes what it was sent
  EXPECT_TRUE(check_with({server.url("/{{target}}/{{arch}}/{{current_version}}")}).ok());
  EXPECT_TRUE(check_with({server.url("/v/{{current_version}}/{{bundle_type}}")}, "1.0.0+7").ok());
  const auto seen = server.seen();
  EXPECT_EQ(seen, (std::vector<std::string>{"/darwin/x86_64/0.2.1", "/v/1.0.0%2B7/app"}));
  EXPECT_EQ(feed_address("http://h/{{target}}?q={{arch}}", "0.2.1", kMac),
            "http://h/darwin?q=x86_64");
}

TEST(Manifest, FieldsAndTypes) {
  const Updater updater{{}, "0.2.1", kMac, "/tmp/b"};
  struct Case {
    json manifest;
    std::string outcome;
  } cases[] = {
      {dynamic("0.2.2"), "newer"},
      {{{"name", "0.2.2"}, {"url", "https://x/p"}, {"signature", "s"}}, "newer"},
      {{{"name", "0.2.2"}, {"version", "0.2.2"}, {"url", "https://x/p"}, {"signature", "s"}},
       "duplicate field `version`"},
      {{{"url", "https://x/p"}, {"signature", "s"}}, "missing field `version`"},
      {{{"version", 2}, {"url", "https://x/p"}, {"signature", "s"}},
       "invalid type: number, expected a string for `version`"},
      {{{"version", "2"}, {"url", "https://x/p"}, {"signature", "s"}},
       "unexpected end of input while parsing major version number"},
      {json::array(), "invalid type: array, expected a release manifest object"},
      {nullptr, "invalid type: null, expected a release manifest object"},
      {{{"version", "0.2.2"}, {"notes", 5}, {"url", "https://x/p"}, {"signature", "s"}},
       "invalid type: number, expected a string for `notes`"},
      {{{"version", "0.2.2"},
        {"notes", nullptr},
        {"pub_date", nullptr},
        {"platforms", nullptr},
        {"url", "https://x/p"},
        {"signature", "s"}},
       "newer"},
      {{{"version", "0.2.2"}, {"url", "not a url"}, {"signature", "s"}},
       "relative URL without a base"},
      {{{"version", "0.2.2"}, {"url", "http://"}, {"signature", "s"}}, "empty host"},
      {{{"version", "0.2.2"}, {"url", 7}, {"signature", "s"}},
       "invalid type: number, expected a string for `url`"},
      {{{"version", "0.2.2"}, {"platforms", json::array()}},
       "invalid type: array, expected a map for `platforms`"},
      {{{"version", "0.2.2"}, {"platforms", {{"darwin-x86_64-app", {{"url", "https://x"}}}}}},
       "missing field `signature`"},
      {{{"version", "0.2.2"}, {"platforms", {{"darwin-x86_64-app", "https://x"}}}},
       "invalid type: string, expected a platform entry for `darwin-x86_64-app`"},
      // A static manifest ignores top-level url/signature; a dynamic one needs both.
      {{{"version", "0.2.2"}, {"signature", "s"}}, std::string(kNoUrl)},
      {{{"version", "0.2.2"}, {"platforms", {{"darwin-x86_64-app", entry("https://x/p")}}}},
       "newer"},
  };
  for (const auto& c : cases) {
    const auto got = read_manifest(c.manifest, updater);
    EXPECT_EQ(got.ok() ? (*got ? "newer" : "current") : got.error(), c.outcome) << c.manifest;
  }
}

TEST(Manifest, PubDateIsRfc3339) {
  const Updater updater{{}, "0.2.1", kMac, "/tmp/b"};
  for (std::string_view good : {"2026-12-15T10:20:30Z", "2026-12-15t10:20:30.123456z",
                                "2024-02-29T23:59:60+08:00", "2026-01-01T00:00:00-00:30"}) {
    json m = dynamic("0.2.2");
    m["pub_date"] = good;
    const auto got = read_manifest(m, updater);
    ASSERT_TRUE(got.ok()) << good << ": " << got.error();
    EXPECT_EQ((*got)->pub_date, std::string(good));
  }
  for (std::string_view bad :
       {"2026-12-15", "2026-12-15 10:20:30Z", "2026-02-30T00:00:00Z", "2023-02-29T00:00:00Z",
        "2026-12-15T24:00:00Z", "2026-12-15T10:20:30", "2026-12-15T10:20:30Z ", "15.12.2026",
        "2026-12-15T10:20:30+0800", ""}) {
    json m = dynamic("0.2.2");
    m["pub_date"] = bad;
    const auto got = read_manifest(m, updater);
    ASSERT_FALSE(got.ok()) << bad;
    EXPECT_EQ(got.error().rfind("invalid value for `pub_date`: ", 0), 0u) << got.error();
  }
}

TEST(Manifest, RecordCarriesNotesAndVersions) {
  const Updater updater{{}, "v0.2.1", kMac, "/tmp/b"};
  json m = dynamic("v0.3.0-rc.2+exp.sha.5114f85");
  m["notes"] = "小橼 修复";
  const auto got = read_manifest(m, updater);
  ASSERT_TRUE(got.ok() && *got);
  const Release& r = **got;
  EXPECT_EQ(r.version, "0.3.0-rc.2+exp.sha.5114f85");
  EXPECT_EQ(r.current_version, "0.2.1");
  EXPECT_EQ(r.notes, "小橼 修复");
  EXPECT_EQ(r.signature, "c2ln");
  EXPECT_EQ(r.raw, m);
}

}  // namespace
}  // namespace qor::update
