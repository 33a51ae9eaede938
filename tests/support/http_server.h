// HTTP servers on 127.0.0.1 for the tests, each on a port of its own, and a port that refuses.
#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace qor::test {

// Answers GET requests with canned answers per path (404 for any other path), or from a directory
// of files. A path can be held: its answer waits until the path is released. POST /report
// collects the bodies it is sent.
class HttpServer {
 public:
  struct Answer {
    int status = 200;
    std::string body = {};
    std::string type = "application/octet-stream";
    std::string location = {};  // for redirects
    bool cut_short = false;     // announces the whole length, sends half, closes
    // Instead of `body`: bytes without end, until the client hangs up. Endless sends as fast as
    // the client reads, Drip one byte at a time with a pause between. With `announced` not 0 the
    // answer claims that Content-Length, otherwise it is chunked.
    enum class Flow { Body, Endless, Drip } flow = Flow::Body;
    std::size_t announced = 0;
    std::map<std::string, std::string> headers = {};
  };

  explicit HttpServer(std::map<std::string, Answer> answers = {});
  // Serves the files under `root` as they are when asked for; canned answers for other paths.
  explicit HttpServer(const std::filesystem::path& root);
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  std::string host() const;  // "127.0.0.1:<port>"
  std::string url(std::string_view path = "/") const;
  // The same server under another origin.
  std::string other_origin_url(std::string_view path) const;

  void answer(const std::string& path, Answer answer);
  void hold(const std::string& path);
  void release(const std::string& path);

  // Waits until `path` has been asked for `n` times in all.
  void wait_requests(const std::string& path, int n) const;
  int requests(const std::string& path) const;
  // The targets asked for, as sent (not decoded), without their queries.
  std::vector<std::string> seen() const;
  // A header of the latest request.
  std::string last_header(const std::string& name) const;
  std::vector<std::string> reports() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// HTML pages, one per path, as answers.
std::map<std::string, HttpServer::Answer> html_pages(
    const std::map<std::string, std::string>& pages);

// A page that asks before it is left once something has been typed into its #text, as an editor
// with unsaved work does.
inline constexpr const char* kEditor = R"(<!doctype html><title>editor</title>
<textarea id="text" style="width:400px;height:200px"></textarea>
<script>
  addEventListener('beforeunload', (e) => {
    if (!document.getElementById('text').value) return;
    e.preventDefault();
    e.returnValue = '';
  });
</script>)";

// A loopback port held bound but never listened on, so that connecting to it is refused at once
// for as long as this lives.
class ClosedPort {
 public:
  ClosedPort();
  ~ClosedPort();
  ClosedPort(const ClosedPort&) = delete;
  ClosedPort& operator=(const ClosedPort&) = delete;
  std::string host() const;  // "127.0.0.1:<port>"
  std::string url(std::string_view path) const { return "http://" + host() + std::string(path); }

 private:
  int fd_ = -1;
  int port_ = 0;
};

}  // namespace qor::test
