#include "http_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <thread>

#include <httplib.h>

namespace qor::test {

struct HttpServer::Impl {
  explicit Impl(std::map<std::string, Answer> canned) : answers(std::move(canned)) {}

  void get(const httplib::Request& req, httplib::Response& res) {
    Answer a;
    {
      std::unique_lock lock(mutex);
      ++requests[req.path];
      seen.push_back(req.target.substr(0, req.target.find('?')));
      last_headers = req.headers;
      changed.notify_all();
      changed.wait(lock, [&] { return !held.contains(req.path); });
      const auto it = answers.find(req.path);
      if (it == answers.end()) {
        res.status = 404;
        return;
      }
      a = it->second;
    }
    res.status = a.status;
    if (!a.location.empty()) res.set_header("Location", a.location);
    for (const auto& [name, value] : a.headers) res.set_header(name, value);
    if (a.flow != Answer::Flow::Body) {
      const bool drip = a.flow == Answer::Flow::Drip;
      const auto send = [drip](httplib::DataSink& sink) {
        static const std::string block(64 << 10, 'x');
        if (drip) std::this_thread::sleep_for(std::chrono::milliseconds(100));
        // A client that hung up ends the answer.
        return sink.is_writable() && sink.write(block.data(), drip ? 1 : block.size());
      };
      if (a.announced > 0) {
        res.set_content_provider(
            a.announced, a.type,
            [send](size_t, size_t, httplib::DataSink& sink) { return send(sink); });
      } else {
        res.set_chunked_content_provider(
            a.type, [send](size_t, httplib::DataSink& sink) { return send(sink); });
      }
    } else if (a.cut_short) {
      const auto body = std::make_shared<std::string>(a.body);
      res.set_content_provider(body->size(), a.type,
                               [body](size_t offset, size_t, httplib::DataSink& sink) {
                                 if (offset > 0) return false;
                                 sink.write(body->data(), body->size() / 2);
                                 return true;
                               });
    } else if (!a.body.empty()) {
      res.set_content(a.body, a.type);
    }
  }

  void listen(const std::optional<std::filesystem::path>& root) {
    if (root) server.set_mount_point("/", root->string());
    server.Get(".*",
               [this](const httplib::Request& req, httplib::Response& res) { get(req, res); });
    server.Post("/report", [this](const httplib::Request& req, httplib::Response&) {
      std::lock_guard lock(mutex);
      reports.push_back(req.body);
    });
    port = server.bind_to_any_port("127.0.0.1");
    if (port <= 0) throw std::runtime_error("cannot bind a loopback port");
    thread = std::thread([this] { server.listen_after_bind(); });
    // Stopping a server that has not started listening would leave its thread running.
    while (!server.is_running()) std::this_thread::yield();
  }

  httplib::Server server;
  int port = 0;
  std::thread thread;
  std::mutex mutex;
  std::condition_variable changed;
  std::map<std::string, Answer> answers;
  std::set<std::string> held;
  std::map<std::string, int> requests;
  std::vector<std::string> seen;
  httplib::Headers last_headers;
  std::vector<std::string> reports;
};

HttpServer::HttpServer(std::map<std::string, Answer> answers)
    : impl_(std::make_unique<Impl>(std::move(answers))) {
  impl_->listen(std::nullopt);
}

HttpServer::HttpServer(const std::filesystem::path& root)
    : impl_(std::make_unique<Impl>(std::map<std::string, Answer>{})) {
  std::filesystem::create_directories(root);
  impl_->listen(root);
}

HttpServer::~HttpServer() {
  {
    std::lock_guard lock(impl_->mutex);
    impl_->held.clear();
    impl_->changed.notify_all();
  }
  impl_->server.stop();
  impl_->thread.join();
}

std::string HttpServer::host() const {
  return "127.0.0.1:" + std::to_string(impl_->port);
}

std::string HttpServer::url(std::string_view path) const {
  return "http://" + host() + std::string(path);
}

std::string HttpServer::other_origin_url(std::string_view path) const {
  return "http://localhost:" + std::to_string(impl_->port) + std::string(path);
}

void HttpServer::answer(const std::string& path, Answer answer) {
  std::lock_guard lock(impl_->mutex);
  impl_->answers[path] = std::move(answer);
}

void HttpServer::hold(const std::string& path) {
  std::lock_guard lock(impl_->mutex);
  impl_->held.insert(path);
}

void HttpServer::release(const std::string& path) {
  std::lock_guard lock(impl_->mutex);
  impl_->held.erase(path);
  impl_->changed.notify_all();
}

void HttpServer::wait_requests(const std::string& path, int n) const {
  std::unique_lock lock(impl_->mutex);
  impl_->changed.wait(lock, [&] { return impl_->requests[path] >= n; });
}

int HttpServer::requests(const std::string& path) const {
  std::lock_guard lock(impl_->mutex);
  return impl_->requests[path];
}

std::vector<std::string> HttpServer::seen() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->seen;
}

std::string HttpServer::last_header(const std::string& name) const {
  std::lock_guard lock(impl_->mutex);
  const auto it = impl_->last_headers.find(name);
  return it == impl_->last_headers.end() ? "" : it->second;
}

std::vector<std::string> HttpServer::reports() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->reports;
}

std::map<std::string, HttpServer::Answer> html_pages(
    const std::map<std::string, std::string>& pages) {
  std::map<std::string, HttpServer::Answer> answers;
  for (const auto& [path, html] : pages) {
    answers[path] = {.body = html, .type = "text/html; charset=utf-8"};
  }
  return answers;
}

ClosedPort::ClosedPort() {
  fd_ = socket(AF_INET, SOCK_STREAM, 0);
  if (fd_ >= 0) fcntl(fd_, F_SETFD, FD_CLOEXEC);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr*>(&addr), len) != 0 ||
      getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    throw std::runtime_error("cannot bind a loopback port");
  }
  port_ = ntohs(addr.sin_port);
}

ClosedPort::~ClosedPort() {
  close(fd_);
}

std::string ClosedPort::host() const {
  return "127.0.0.1:" + std::to_string(port_);
}

}  // namespace qor::test
