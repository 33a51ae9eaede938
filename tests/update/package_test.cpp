// Downloading packages from a real server on 127.0.0.1: status texts, lengths, callbacks, a body
// cut short, and verification of what arrived.
#include "update/package.h"

#include <gtest/gtest.h>

#include "kit.h"
#include "update/signature.h"

namespace qor::update {
namespace {

// A leading plus sign is accepted, but a plus with no digits is not. 18446744073709551615 is the
// largest value that fits in 64 bits; one more has to give no total, not wrap round to 0.
TEST(ContentLength, OnlyAValidUnsignedDecimalIsATotal) {
  const std::vector<std::pair<std::string, std::optional<std::uint64_t>>> cases = {
      {"0", 0},
      {"1234", 1234},
      {"+7", 7},
      {"18446744073709551615", UINT64_MAX},
      {"18446744073709551616", std::nullopt},
      {"", std::nullopt},
      {"-1", std::nullopt},
      {"12 34", std::nullopt},
      {"0x10", std::nullopt},
      {"+", std::nullopt},
      {"1\xc3\xa9", std::nullopt},
  };
  for (const auto& [value, total] : cases) {
    EXPECT_EQ(content_length(net::Head{200, {{"content-length", value}}}), total) << value;
  }
  // A missing header gives no total, which differs from the "0" row above, where the total is
  // known and is zero.
  EXPECT_EQ(content_length(net::Head{200, {}}), std::nullopt);
}

// 599 has no standard reason phrase, so its text ends right after the number, with no space left
// before the closing backquote.
TEST(DownloadStatus, TheTextNamesCodeAndReasonInBackquotes) {
  EXPECT_EQ(download_status_error(404), "`Download request failed with status: 404 Not Found`");
  EXPECT_EQ(download_status_error(503),
            "`Download request failed with status: 503 Service Unavailable`");
  EXPECT_EQ(download_status_error(599), "`Download request failed with status: 599`");
}

// Comes out as tab-separated fields ending in "version:0.2.2" and "platforms:plan9-mips". Both
// values repeat what release() puts in the Release, so change them together.
const std::string kSignedAs = test::release_comment("0.2.2", {"plan9-mips"});

// Each test gets a new server and a new key pair, so answers set in one test cannot reach another.
// Making the pair runs the minisign tool, and the test fails in setup if that does not work.
class Download : public testing::Test {
 protected:
  // The signature is passed in, not made here, so a test can pair one signature with a body it
  // does not match. Size limit and deadline keep the defaults of Release unless the test sets them
  // afterwards.
  Release release(const std::string& path, const std::string& signature) {
    Release r;
    r.version = "0.2.2";
    r.current_version = "0.2.1";
    r.platform_keys = {"plan9-mips"};
    r.download_url = server_.url(path);
    r.signature = signature;
    return r;
  }
  test::HttpServer server_;
  test::Key key_;
};

TEST_F(Download, AGoodPackageArrivesVerifiedWithItsChunksCounted) {
  // 3 MiB, so the body is far larger than a small read buffer. The pattern below repeats every 251
  // bytes, a prime, so a power-of-two sized chunk that is lost or swapped changes the contents and
  // fails verification.
  std::string bytes(3 << 20, '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7 % 251);
  server_.answer("/p.tar.gz", {200, bytes});
  // The same body is signed first over its digest and then, with legacy set, over the bytes
  // themselves.
  for (const bool legacy : {false, true}) {
    std::uint64_t received = 0;
    std::optional<std::uint64_t> total;
    int done = 0;
    auto got = download(
        release("/p.tar.gz", key_.sign(bytes, legacy, kSignedAs)), key_.public_key(),
        [&](std::size_t n, std::optional<std::uint64_t> t) {
          // The finish callback has to come after the last chunk, so it must not have run while
          // chunks are still being reported.
          EXPECT_EQ(done, 0);
          received += n;
          total = t;
        },
        [&] { ++done; });
    ASSERT_TRUE(got.ok()) << got.error();
    EXPECT_EQ(got->size(), bytes.size());
    EXPECT_EQ(received, bytes.size());
    EXPECT_EQ(total, bytes.size());
    EXPECT_EQ(done, 1);
    EXPECT_EQ(server_.last_header("Accept"), "application/octet-stream");
  }
}

TEST_F(Download, FailuresCarryTheirTextsAndLeaveNothingBehind) {
  // Made before TMPDIR is redirected, as is key_, so no key directory can end up in tmp and upset
  // the emptiness check at the end.
  test::Key other;
  test::TempDir tmp;
  const test::ScopedEnv tmpdir("TMPDIR", tmp.path().string());
  const std::string bytes = "the package";
  server_.answer("/gone", {404, "not here", "text/plain"});
  server_.answer("/error", {500, ""});
  server_.answer("/short", {.body = std::string(1 << 16, 'x'), .cut_short = true});
  server_.answer("/tampered", {200, bytes + "!"});
  server_.answer("/good", {200, bytes});
  // One signature serves every row. Only /good sends the bytes it was made for, so that row can
  // fail only because of the other key, and /tampered only because of the added "!".
  const std::string sig = key_.sign(bytes, false, kSignedAs);
  struct Case {
    const char* path;
    std::string key, error;
  };
  const std::vector<Case> cases = {
      {"/gone", key_.public_key(), "`Download request failed with status: 404 Not Found`"},
      {"/error", key_.public_key(),
       "`Download request failed with status: 500 Internal Server Error`"},
      {"/tampered", key_.public_key(), std::string(kVerificationFailed)},
      {"/good", other.public_key(), std::string(kOtherKey)},
  };
  for (const auto& c : cases) {
    int done = 0;
    const auto got = download(release(c.path, sig), c.key, nullptr, [&] { ++done; });
    ASSERT_FALSE(got.ok()) << c.path;
    EXPECT_EQ(got.error(), c.error) << c.path;
    // A status text starts with a backquote and means the download stopped before a package was
    // taken, so no finish is reported. A text without one comes from the signature check, which
    // runs after the whole body has arrived and the finish callback has fired once.
    EXPECT_EQ(done, c.error.starts_with('`') ? 0 : 1) << c.path;
  }
  // The cut body stands outside the table because its error text is not fixed here; it only has to
  // be non-empty, and the finish callback must not run.
  int done = 0;
  const auto cut = download(release("/short", sig), key_.public_key(), nullptr, [&] { ++done; });
  ASSERT_FALSE(cut.ok());
  EXPECT_EQ(done, 0);
  EXPECT_FALSE(cut.error().empty());
  // Packages live in files without a name; none is left, whatever happened.
  EXPECT_TRUE(std::filesystem::is_empty(tmp.path()));
}

// An answer without end, or one that drips, ends in its own text at the size limit or the
// deadline, whichever it meets; a Content-Length over the limit is refused before the body.
TEST_F(Download, EndlessAndDrippingAnswersEndAtTheLimitOrTheDeadline) {
  test::TempDir tmp;
  const test::ScopedEnv tmpdir("TMPDIR", tmp.path().string());
  using Flow = test::HttpServer::Answer::Flow;
  // 1 MiB, or 1048576 bytes. A body of exactly this size must pass, while an announced length of
  // 1048577 must be refused, so the limit itself is still allowed.
  constexpr std::uint64_t kLimit = 1 << 20;
  const std::string at_limit(kLimit, 'p');
  server_.answer("/announced", {.flow = Flow::Endless, .announced = kLimit + 1});
  server_.answer("/endless", {.flow = Flow::Endless});
  server_.answer("/drip", {.flow = Flow::Drip});
  server_.answer("/drip-announced", {.flow = Flow::Drip, .announced = 100});
  server_.answer("/silent", {200, "never sent"});
  server_.hold("/silent");
  server_.answer("/at-limit", {200, at_limit});
  // Rows ended by the size meet a deadline no test run reaches, and the others a size they never
  // send, so each row can only end the one way.
  constexpr std::chrono::seconds kNever{3600};
  struct Case {
    const char* path;
    std::chrono::seconds deadline;
    std::string error;  // "" for a verified package
  };
  // The expected texts are built by the same functions the client offers, so the rows check which
  // of the two bounds ended the download, not the wording.
  const std::vector<Case> cases = {
      {"/announced", kNever, too_large_error(kLimit)},
      {"/endless", kNever, too_large_error(kLimit)},
      {"/drip", std::chrono::seconds(1), deadline_error(std::chrono::seconds(1))},
      {"/drip-announced", std::chrono::seconds(1), deadline_error(std::chrono::seconds(1))},
      {"/silent", std::chrono::seconds(1), deadline_error(std::chrono::seconds(1))},
      {"/at-limit", kNever, ""},
  };
  // Made for the /at-limit body alone. The other rows must end before any signature is checked, or
  // their error would be a different one.
  const std::string sig = key_.sign(at_limit, false, kSignedAs);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    Release r = release(c.path, sig);
    r.package_limit_bytes = kLimit;
    r.download_deadline = c.deadline;
    std::uint64_t received = 0;
    int done = 0;
    const auto got = download(
        r, key_.public_key(), [&](std::size_t n, std::optional<std::uint64_t>) { received += n; },
        [&] { ++done; });
    // Holds for every row, including the endless one: the progress callback is never told of more
    // bytes than the limit allows.
    EXPECT_LE(received, kLimit);
    if (c.error.empty()) {
      ASSERT_TRUE(got.ok()) << got.error();
      EXPECT_EQ(got->size(), kLimit);
      continue;
    }
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.error(), c.error);
    EXPECT_EQ(done, 0);
    // The view makes this a comparison of characters; comparing the two char pointers directly
    // would compare addresses.
    if (std::string_view(c.path) == "/announced") {
      EXPECT_EQ(received, 0u) << "read a body it had to refuse";
    }
  }
  EXPECT_TRUE(std::filesystem::is_empty(tmp.path()));
}

}  // namespace
}  // namespace qor::update
