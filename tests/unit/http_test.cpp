/*
 * Runs the HTTP client and the update check against loopback servers that misbehave. Scripted
 * answers come from the shared test server, while raw bytes on a plain socket stand in for
 * transfers that break off, stall or have no stated length. The tests pin down the error text,
 * since it tells one failure from another, and check that a caller may stop after the head without
 * causing an error.
 */
#include "net/http.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

#include "http_server.h"
#include "update/feed.h"

namespace qor::net {
namespace {

// A one-connection server that answers with raw bytes and then holds the line open for
// `hold` before closing: enough to show broken and stalled transfers.
class RawServer {
 public:
  RawServer(std::string reply, std::chrono::milliseconds hold) {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The port in `addr` is still zero, so the kernel picks a free one and getsockname reads it
    // back for url().
    bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    // Listening starts before the thread does, so a client that connects before accept runs is
    // queued, not refused.
    listen(fd_, 1);
    thread_ = std::thread([this, reply = std::move(reply), hold] {
      const int c = accept(fd_, nullptr, nullptr);
      if (c < 0) return;
      char buf[4096];
      (void)read(c, buf, sizeof buf);
      (void)send(c, reply.data(), reply.size(), MSG_NOSIGNAL);
      std::this_thread::sleep_for(hold);
      close(c);
    });
  }
  ~RawServer() {
    // On Linux this wakes an accept that no client ever reached; without it the join could wait
    // forever. After a connection, the join also waits out the rest of `hold`.
    shutdown(fd_, SHUT_RDWR);
    thread_.join();
    close(fd_);
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/"; }

 private:
  int fd_ = -1;
  int port_ = 0;
  std::thread thread_;
};

Result<std::string> fetch(Request request) {
  std::string body;
  // Every head is accepted whatever its status, so a failure here comes from the transfer itself.
  auto got = get(
      request, [](const Head&) { return true; },
      [&](std::string_view chunk) -> Status {
        body.append(chunk);
        return {};
      });
  if (!got) return fail(got.error());
  return body;
}

TEST(Http, BrokenAndStalledTransfersFail) {
  {
    RawServer server("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nonly part", {});
    const auto got = fetch({server.url()});
    ASSERT_FALSE(got.ok());
    // "only part" is 9 bytes of the promised 100, which leaves 91.
    EXPECT_NE(got.error().find("transfer closed with 91 bytes remaining"), std::string::npos)
        << got.error();
  }
  {
    // No body byte at all: libcurl averages speed over seconds, so any byte would mask the stall.
    RawServer server("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n", std::chrono::seconds(5));
    Request request{server.url()};
    // Must stay well below the 5 s hold, or the server's close would end the transfer before the
    // stall is noticed.
    request.stall_seconds = 1;
    const auto got = fetch(request);
    ASSERT_FALSE(got.ok());
    EXPECT_NE(got.error().find("Operation too slow"), std::string::npos) << got.error();
  }
}

TEST(Http, HeadOnlyStopsWithoutError) {
  test::HttpServer server;
  server.answer("/x", {503, "busy"});
  bool chunk_seen = false;
  const auto got = get(
      {server.url("/x")}, [](const Head& h) { return h.status < 300; },
      [&](std::string_view) -> Status {
        chunk_seen = true;
        return {};
      });
  // Declining the head still counts as success: the status is returned and the body callback never
  // runs.
  ASSERT_TRUE(got.ok()) << got.error();
  EXPECT_EQ(got->status, 503);
  EXPECT_FALSE(chunk_seen);
  EXPECT_EQ(reason_phrase(404), "Not Found");
  EXPECT_EQ(reason_phrase(299), "");
}

TEST(FeedBodies, OversizedHostileOrEndlessFailCleanly) {
  test::HttpServer server;
  server.answer("/big", {200, std::string(2 << 20, ' ') + "{}"});
  // One million bytes stays under the 1 MiB limit (1,048,576), so this body gets past the size
  // check and tests the nesting instead.
  server.answer("/deep", {200, std::string(500000, '[') + std::string(500000, ']')});
  server.answer("/utf8", {200, "{\"version\":\"0.2.2\xFF\"}"});
  server.answer("/scalar", {200, "42"});
  update::Updater updater;
  updater.current_version = "0.2.1";
  updater.platform = {"darwin", "x86_64", "app"};
  struct Case {
    std::string path, error;
  } cases[] = {
      {"/big", "the feed answer is larger than 1 MiB"},
      {"/deep", "invalid type: array, expected a release manifest object"},
      {"/utf8", "error decoding response body: "},
      {"/scalar", "invalid type: number, expected a release manifest object"},
  };
  for (const auto& c : cases) {
    updater.settings.endpoints = {server.url(c.path)};
    const auto got = update::check(updater);
    ASSERT_FALSE(got.ok()) << c.path;
    // Only the start is compared, as the decoding error goes on with further detail.
    EXPECT_EQ(got.error().rfind(c.error, 0), 0u) << got.error();
  }
  // An endless body stops at the limit instead of filling memory.
  RawServer endless(
      "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n\r\n" + std::string(3 << 20, '['), {});
  updater.settings.endpoints = {endless.url()};
  EXPECT_EQ(update::check(updater).error(), "the feed answer is larger than 1 MiB");
}

}  // namespace
}  // namespace qor::net
