// A feed server on 127.0.0.1 for update tests, with canned answers per path.
#pragma once

#include <httplib.h>

#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "loopback.h"

namespace qor::test {

// Serves canned answers by path and logs what each request carried. The handler runs on the
// server's threads while tests call in from their own, so mutex_ guards the answers and the three
// logs, and the accessors return copies.
class FeedServer {
 public:
  struct Answer {
    Answer(int status = 200, std::string body = {}, std::string location = {})
        : status(status), body(std::move(body)), location(std::move(location)) {}
    int status;
    std::string body;
    std::string location;  // for redirects
  };

  FeedServer() {
    server_.Get(".*", [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard lock(mutex_);
      // The log keeps percent-encoding while the lookup uses the decoded path: "/a%2Bb?x=1" is
      // logged as "/a%2Bb" and answered from "/a+b".
      seen_.push_back(req.target.substr(0, req.target.find('?')));  // as sent, not decoded
      accept_.push_back(req.get_header_value("Accept"));
      agent_.push_back(req.get_header_value("User-Agent"));
      const auto it = answers_.find(req.path);
      if (it == answers_.end()) {
        res.status = 404;
        return;
      }
      res.status = it->second.status;
      if (!it->second.location.empty()) res.set_header("Location", it->second.location);
      if (!it->second.body.empty()) res.set_content(it->second.body, "application/json");
    });
    // Binding first fixes the port for url(). listen_after_bind() blocks, hence the thread, and
    // the wait ensures that stop() later finds a running server.
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::yield();
  }
  ~FeedServer() {
    // Ends listen_after_bind(), so join() can return before the members the handler uses are
    // destroyed.
    server_.stop();
    thread_.join();
  }

  std::string url(std::string_view path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
  }
  void answer(const std::string& path, Answer a) {
    std::lock_guard lock(mutex_);
    answers_[path] = std::move(a);
  }
  std::vector<std::string> seen() {
    std::lock_guard lock(mutex_);
    return seen_;
  }
  std::string last_accept() {
    std::lock_guard lock(mutex_);
    // Needs at least one earlier request, as back() requires a non-empty vector.
    return accept_.back();
  }
  std::string last_agent() {
    std::lock_guard lock(mutex_);
    return agent_.back();
  }

 private:
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
  std::mutex mutex_;
  std::map<std::string, Answer> answers_;
  std::vector<std::string> seen_, accept_, agent_;
};

}  // namespace qor::test
