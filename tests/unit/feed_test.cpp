/*
 * Tests the update feed at three levels: read_manifest() on JSON values, choose() on manifests
 * already read, and check() over HTTP against a local server with canned answers. A result has
 * three states: an error, success without a release when the client is current, or success with
 * the release to install. The outcome tables flatten these into one string, so a row states its
 * whole expectation. The JSON helpers build the two manifest shapes, dynamic with one package at
 * the top level and static with a map of packages by platform.
 */
#include "update/feed.h"

#include <gtest/gtest.h>

#include "update/choose.h"

#include "http_server.h"

namespace qor::update {
namespace {

using json = nlohmann::json;

// Its keys() are "darwin-x86_64-app" and then "darwin-x86_64", the more specific one first. The
// same three fields fill the target, arch and bundle_type placeholders in feed addresses.
const Platform kMac{"darwin", "x86_64", "app"};

// A dynamic manifest has no platforms, so its top-level url and signature are the package for
// whichever client asks. nlohmann::json makes an object of a braced list when each element is a
// pair that starts with a string, as here.
json dynamic(std::string version, std::string url = "https://dl.example/p.tar.gz") {
  return {{"version", version}, {"url", url}, {"signature", "c2ln"}};
}

// A static manifest. It has no url or signature at the top level, so a package can come only from
// a matching platform entry.
json with_platforms(std::string version, json platforms) {
  return {{"version", version}, {"platforms", platforms}};
}

json entry(std::string url) {
  return {{"url", url}, {"signature", "sig-" + url}};
}

// The error lists the keys in the order they are tried, so this text also pins that order.
const std::string kMacFallback =
    "None of the fallback platforms `[\"darwin-x86_64-app\", \"darwin-x86_64\"]` were found in "
    "the response `platforms` object";

class Feed : public testing::Test {
 protected:
  // Runs one check as the Mac client over the endpoints in the given order. Expected outcomes are
  // relative to the default current version, 0.2.1.
  Result<std::optional<Release>> check_with(std::vector<std::string> endpoints,
                                            std::string current = "0.2.1") {
    Updater updater{{}, current, kMac, "/tmp/bundle"};
    updater.settings.endpoints = std::move(endpoints);
    return check(updater);
  }
  // GoogleTest builds a new fixture object for each test, so answers and logged requests never
  // carry over between tests.
  test::HttpServer server;
};

// Addresses are tried in order. A 204 or an accepted manifest ends the check, and so does a body
// that is not JSON. A 404, a failed connection or a manifest error moves on to the next address.
// If no address decides, an earlier connection or manifest error is reported in preference to a
// later 404, and kNoValidRelease is left for when bad statuses, or no addresses, were all there
// was.
TEST_F(Feed, OutcomesOverOneOrMoreAddresses) {
  server.answer("/204", {204, ""});
  server.answer("/404", {404, "nope"});
  server.answer("/500", {500, ""});
  server.answer("/newer", {200, dynamic("0.2.2").dump()});
  // The leading v is accepted but dropped from the reported version, which is 0.2.2.
  server.answer("/v-newer", {200, dynamic("v0.2.2").dump()});
  server.answer("/same", {200, dynamic("0.2.1").dump()});
  server.answer("/older", {200, dynamic("0.1.9").dump()});
  // Build metadata counts here: 0.2.1+2 is offered over 0.2.1, although SemVer precedence ignores
  // it.
  server.answer("/build", {200, dynamic("0.2.1+2").dump()});
  // A pre-release ranks below its own release only, so 0.2.2-beta.1 is still newer than 0.2.1,
  // while 0.2.1-rc.1 below is older.
  server.answer("/beta", {200, dynamic("0.2.2-beta.1").dump()});
  server.answer("/rc", {200, dynamic("0.2.1-rc.1").dump()});
  server.answer("/not-json", {200, "<html>oops</html>"});
  // Both url and signature are absent, and the expected error is the one for the url, so that is
  // looked for first.
  server.answer("/no-url", {200, json{{"version", "0.2.2"}}.dump()});
  server.answer("/no-sig", {200, json{{"version", "0.2.2"}, {"url", "https://x/p"}}.dump()});
  server.answer("/both-keys",
                {200, with_platforms("0.2.2", {{"darwin-x86_64", entry("https://a/plain")},
                                               {"darwin-x86_64-app", entry("https://a/app")}})
                          .dump()});
  // Only the less specific key is present, which the client accepts as its second choice.
  server.answer(
      "/plain-key",
      {200, with_platforms("0.2.2", {{"darwin-x86_64", entry("https://a/plain")}}).dump()});
  // The version equals the client's, yet the expected outcome is the missing-package error,
  // because the package is looked up before versions are compared.
  server.answer("/no-keys-same",
                {200, with_platforms("0.2.1", {{"linux-x86_64", entry("https://a/l")}}).dump()});
  server.answer("/redirect", {.status = 302, .location = "/newer"});
  // Points to itself, so that following it runs into the limit of ten redirects.
  server.answer("/loop", {.status = 302, .location = "/loop"});

  const test::ClosedPort closed;
  // Connecting here fails, so the check gets a transport error instead of an HTTP status.
  const std::string down = closed.url("/latest.json");
  struct Case {
    std::vector<std::string> paths;  // "!" is an unreachable address
    std::string outcome;             // "current", "available <version> <url>", or the error
    // When set, only the start of the message is compared, because the rest varies, for example
    // with the port number in a connection error.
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
      // An accepted manifest decides the check, even without a package for this client.
      {{"/no-keys-same"}, kMacFallback},
      {{"/no-keys-same", "/newer"}, kMacFallback},
      {{"!", "/no-keys-same"}, kMacFallback},
      {{"/redirect"}, "available 0.2.2 https://dl.example/p.tar.gz"},
      {{"/loop"}, "Maximum (10) redirects followed", true},
      {{}, std::string(kNoValidRelease)},
  };
  for (const auto& c : cases) {
    std::vector<std::string> endpoints;
    for (const auto& p : c.paths) endpoints.push_back(p == "!" ? down : server.url(p));
    const auto got = check_with(endpoints);
    std::string outcome;
    // The error state must be ruled out before *got is used. The second test then asks whether the
    // optional inside is empty, which means no update.
    if (!got) {
      outcome = got.error();
    } else if (!*got) {
      outcome = "current";
    } else {
      outcome = "available " + (*got)->version + " " + (*got)->download_url;
    }
    if (c.prefix) {
      // Finding the text with rfind at position 0 means that the outcome starts with it.
      EXPECT_EQ(outcome.rfind(c.outcome, 0), 0u) << c.paths[0] << ": " << outcome;
    } else {
      // The row with no addresses comes through here, so paths[0] is read only when there is one.
      EXPECT_EQ(outcome, c.outcome) << (c.paths.empty() ? "" : c.paths[0]);
    }
  }
}

TEST_F(Feed, RequestCarriesAcceptAndAgent) {
  server.answer("/newer", {200, dynamic("0.2.2").dump()});
  ASSERT_TRUE(check_with({server.url("/newer")}).ok());
  EXPECT_EQ(server.last_header("Accept"), "application/json");
  // The agent ends in the client's current version, here the 0.2.1 that check_with() uses by
  // default.
  EXPECT_EQ(server.last_header("User-Agent"), "qor-desktop/0.2.1");
}

TEST_F(Feed, PlaceholdersAreFilledEvenWhenEncoded) {
  server.answer("/darwin/x86_64/0.2.1", {204, ""});
  server.answer("/v/1.0.0+7/app", {204, ""});  // the server decodes what it was sent
  EXPECT_TRUE(check_with({server.url("/{{target}}/{{arch}}/{{current_version}}")}).ok());
  EXPECT_TRUE(check_with({server.url("/v/{{current_version}}/{{bundle_type}}")}, "1.0.0+7").ok());
  const auto seen = server.seen();
  // The log shows the target as sent: the plus in 1.0.0+7 travels as %2B, while the answer above
  // is registered under the decoded path.
  EXPECT_EQ(seen, (std::vector<std::string>{"/darwin/x86_64/0.2.1", "/v/1.0.0%2B7/app"}));
  // Placeholders are filled in the query as well as in the path.
  EXPECT_EQ(feed_address("http://h/{{target}}?q={{arch}}", "0.2.1", kMac),
            "http://h/darwin?q=x86_64");
}

TEST_F(Feed, AnAcceptedManifestWithoutThisPlatformEndsTheCheckThere) {
  server.answer("/linux-only",
                {200, with_platforms("0.2.2", {{"linux-x86_64", entry("https://a/l")}}).dump()});
  server.answer("/newer", {200, dynamic("0.2.2").dump()});
  const auto got = check_with({server.url("/linux-only"), server.url("/newer")});
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error(), kMacFallback);
  // The second address does offer a newer release, so the log is what proves that it was never
  // asked.
  EXPECT_EQ(server.seen(), std::vector<std::string>{"/linux-only"});
}

// name is an alias of version, so giving both counts as a duplicate. A null optional field counts
// as absent: with platforms null the manifest is dynamic and needs its top-level url and
// signature. An empty platforms object still makes it static, so it is accepted without them.
TEST(Manifest, FieldsAndTypes) {
  struct Case {
    json manifest;
    std::string outcome;  // "accepted" or the reader's error
  } cases[] = {
      {dynamic("0.2.2"), "accepted"},
      {dynamic("0.0.1"), "accepted"},  // older is for choosing to say, not the reader
      {{{"name", "0.2.2"}, {"url", "https://x/p"}, {"signature", "s"}}, "accepted"},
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
       "accepted"},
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
      // Every entry is read, not only this client's.
      {{{"version", "0.2.2"},
        {"platforms",
         {{"darwin-x86_64-app", entry("https://x/p")}, {"linux-x86_64", entry("ftp")}}}},
       "relative URL without a base"},
      // A static manifest ignores top-level url/signature; a dynamic one needs both.
      {{{"version", "0.2.2"}, {"signature", "s"}}, std::string(kNoUrl)},
      {{{"version", "0.2.2"}, {"platforms", {{"darwin-x86_64-app", entry("https://x/p")}}}},
       "accepted"},
      {{{"version", "0.2.2"}, {"platforms", json::object()}}, "accepted"},
  };
  for (const auto& c : cases) {
    const auto got = read_manifest(c.manifest);
    // The manifest is printed on failure, since the rows have no names.
    EXPECT_EQ(got.ok() ? "accepted" : got.error(), c.outcome) << c.manifest;
  }
}

// Accepted forms include lower-case t and z, fractional seconds, a leap second and 29 February in
// a leap year. Rejected ones include dates that don't exist, hour 24, a missing offset, an offset
// without its colon and trailing space.
TEST(Manifest, PubDateIsRfc3339) {
  for (std::string_view good : {"2026-12-15T10:20:30Z", "2026-12-15t10:20:30.123456z",
                                "2024-02-29T23:59:60+08:00", "2026-01-01T00:00:00-00:30"}) {
    json m = dynamic("0.2.2");
    m["pub_date"] = good;
    const auto got = read_manifest(m);
    ASSERT_TRUE(got.ok()) << good << ": " << got.error();
    // The date is kept as written, not normalised: the lower-case letters and the fraction come
    // back unchanged.
    EXPECT_EQ(got->pub_date, std::string(good));
  }
  for (std::string_view bad :
       {"2026-12-15", "2026-12-15 10:20:30Z", "2026-02-30T00:00:00Z", "2023-02-29T00:00:00Z",
        "2026-12-15T24:00:00Z", "2026-12-15T10:20:30", "2026-12-15T10:20:30Z ", "15.12.2026",
        "2026-12-15T10:20:30+0800", ""}) {
    json m = dynamic("0.2.2");
    m["pub_date"] = bad;
    const auto got = read_manifest(m);
    ASSERT_FALSE(got.ok()) << bad;
    // Only the prefix naming the field is fixed; the detail after it may differ by input.
    EXPECT_EQ(got.error().rfind("invalid value for `pub_date`: ", 0), 0u) << got.error();
  }
}

// choose() over manifests the reader accepted: the package first, then the version decision.
TEST(Choose, PackageThenVersion) {
  const std::vector<std::string> mac = kMac.keys();
  // A named vector, because table rows hold a pointer to it that must stay valid through the loop.
  const std::vector<std::string> linux_keys = Platform{"linux", "x86_64", "app"}.keys();
  const std::string linux_fallback =
      "None of the fallback platforms `[\"linux-x86_64-app\", \"linux-x86_64\"]` were found in "
      "the response `platforms` object";
  // The plain key also sorts first in the object, so getting the app entry shows that the client's
  // key order decides, not the manifest's.
  const json both = {{"darwin-x86_64", entry("https://a/plain")},
                     {"darwin-x86_64-app", entry("https://a/app")}};
  // Numeric build metadata is compared as numbers: 0.2.1+10 is newer than 0.2.1+9, although "10"
  // sorts before "9" as text. 0.2.1+4 is older than 0.2.1+5, so that client is current.
  struct Case {
    json manifest;
    std::string current;
    std::string outcome;  // "current", "available <version> <url> <signature>", or the error
    const std::vector<std::string>* keys = nullptr;  // this Mac client's unless given
  } cases[] = {
      {dynamic("0.2.2"), "0.2.1", "available 0.2.2 https://dl.example/p.tar.gz c2ln"},
      {dynamic("0.2.1"), "0.2.1", "current"},
      {dynamic("0.1.9"), "0.2.1", "current"},
      {dynamic("0.2.2-beta.1"), "0.2.1", "available 0.2.2-beta.1 https://dl.example/p.tar.gz c2ln"},
      {dynamic("0.2.1-rc.1"), "0.2.1", "current"},
      {dynamic("0.2.1+2"), "0.2.1", "available 0.2.1+2 https://dl.example/p.tar.gz c2ln"},
      {dynamic("0.2.1+4"), "0.2.1+5", "current"},
      {dynamic("0.2.1+10"), "0.2.1+9", "available 0.2.1+10 https://dl.example/p.tar.gz c2ln"},
      {dynamic("0.2.1"), "v0.2.0", "available 0.2.1 https://dl.example/p.tar.gz c2ln"},
      // A dynamic manifest's package is this client's, whatever the platform.
      {dynamic("0.2.2"), "0.2.1", "available 0.2.2 https://dl.example/p.tar.gz c2ln", &linux_keys},
      {with_platforms("0.2.2", both), "0.2.1", "available 0.2.2 https://a/app sig-https://a/app"},
      {with_platforms("0.2.2", {{"darwin-x86_64", entry("https://a/plain")}}), "0.2.1",
       "available 0.2.2 https://a/plain sig-https://a/plain"},
      // The package is chosen before the version: a missing one fails whatever the version says.
      {with_platforms("0.2.2", {{"linux-x86_64", entry("https://a/l")}}), "0.2.1", kMacFallback},
      {with_platforms("0.2.1", {{"linux-x86_64", entry("https://a/l")}}), "0.2.1", kMacFallback},
      {with_platforms("0.1.0", json::object()), "0.2.1", kMacFallback},
      {with_platforms("0.2.1", both), "0.2.1", "current"},
      // Top-level url and signature of a static manifest are never a fallback.
      {{{"version", "0.2.2"},
        {"url", "https://top/p"},
        {"signature", "top"},
        {"platforms", {{"linux-x86_64", entry("https://a/l")}}}},
       "0.2.1",
       kMacFallback},
      {{{"version", "0.2.2"}, {"url", "https://top/p"}, {"signature", "top"}, {"platforms", both}},
       "0.2.1",
       "available 0.2.2 https://a/app sig-https://a/app"},
      // Keys are compared exactly: look-alikes are not this client's.
      {with_platforms("0.2.2", {{"Darwin-x86_64-app", entry("https://a/1")},
                                {"darwin-x86_64-app ", entry("https://a/2")},
                                {"darwin-x86_64-app-arm", entry("https://a/3")},
                                {"darwin_x86_64", entry("https://a/4")},
                                {"darwin-x86-64", entry("https://a/5")},
                                {"darwin-x86_64-ap", entry("https://a/6")}}),
       "0.2.1", kMacFallback},
      // Another platform's client never takes a macOS package, and takes its own.
      {with_platforms("0.2.2", both), "0.2.1", linux_fallback, &linux_keys},
      {with_platforms("0.2.2", {{"darwin-x86_64-app", entry("https://a/app")},
                                {"linux-x86_64", entry("https://a/l")}}),
       "0.2.1", "available 0.2.2 https://a/l sig-https://a/l", &linux_keys},
  };
  for (const auto& c : cases) {
    const auto manifest = read_manifest(c.manifest);
    // Each row must get past the reader, so that an error in the outcome can come only from
    // choose(). ASSERT also stops the test before a failed result is dereferenced.
    ASSERT_TRUE(manifest.ok()) << c.manifest << ": " << manifest.error();
    const auto current = parse_version(c.current);
    ASSERT_TRUE(current.ok()) << c.current;
    const auto got = choose(*manifest, c.keys ? *c.keys : mac, *current);
    std::string outcome;
    if (!got) {
      outcome = got.error();
    } else if (!*got) {
      outcome = "current";
    } else {
      const Release& r = **got;
      // The signature is part of the outcome, so a url paired with another entry's signature would
      // fail the row.
      outcome = "available " + r.version + " " + r.download_url + " " + r.signature;
    }
    EXPECT_EQ(outcome, c.outcome) << c.manifest << " over " << c.current;
  }
}

TEST(Choose, RecordCarriesNotesDateAndCanonicalVersions) {
  json m = dynamic("v0.3.0-rc.2+exp.sha.5114f85");
  m["notes"] = "小橼 修复";
  m["pub_date"] = "2026-12-15T10:20:30Z";
  const auto got = choose(*read_manifest(m), kMac.keys(), *parse_version("v0.2.1"));
  ASSERT_TRUE(got.ok() && *got);
  const Release& r = **got;
  // Canonical means without the leading v; the pre-release and build parts stay. The current
  // version below loses its v as well.
  EXPECT_EQ(r.version, "0.3.0-rc.2+exp.sha.5114f85");
  EXPECT_EQ(r.current_version, "0.2.1");
  EXPECT_EQ(r.notes, "小橼 修复");
  EXPECT_EQ(r.pub_date, "2026-12-15T10:20:30Z");
  // raw is the whole manifest as received, so its version still has the v that r.version lacks.
  EXPECT_EQ(r.raw, m);
  // Request settings are the check's to add.
  EXPECT_TRUE(r.headers.empty());
  EXPECT_FALSE(r.accept_invalid_certificates || r.accept_invalid_host_names);

  m.erase("notes");
  const auto without = choose(*read_manifest(m), kMac.keys(), *parse_version("0.2.1"));
  ASSERT_TRUE(without.ok() && *without);
  // Absent notes stay absent and do not become an empty string.
  EXPECT_EQ((*without)->notes, std::nullopt);
}

}  // namespace
}  // namespace qor::update
