// urlparse: one JSON case per input line, {"input": "...", "base": "..."}, to one JSON result per
// output line, so scripts and other test suites can drive the URL parser.
#include <iostream>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "url/url.h"

namespace {

using Json = nlohmann::ordered_json;

// Reads requests from standard input and answers each non-blank line with one flushed JSON object,
// so a caller on a pipe can wait for a reply before sending more. main hands the line to run,
// which checks its shape, parses the base if there is one, then the input against it. A malformed
// request yields an "error" key, a URL the parser rejects a "failure" key.
Json error(std::string reason) {
  return Json{{"error", std::move(reason)}};
}

Json result(const qor::url::Url& url) {
  return Json{
      {"href", url.href()},       {"protocol", url.protocol()},  {"username", url.username},
      {"password", url.password}, {"host", url.host_and_port()}, {"hostname", url.hostname()},
      {"port", url.port_text()},  {"pathname", url.pathname()},  {"search", url.search()},
      {"hash", url.hash()},
  };
}

Json run(const std::string& line) {
  Json request;
  try {
    request = Json::parse(line);
  } catch (const Json::parse_error&) {
    return error("line is not valid JSON");
  }
  if (!request.is_object() || !request.contains("input") || !request.at("input").is_string()) {
    return error("no string \"input\"");
  }
  // A missing base and an explicit null both end up null here and mean no base.
  const Json base_text = request.value("base", Json());
  if (!base_text.is_null() && !base_text.is_string()) return error("\"base\" is not a string");
  std::optional<qor::Result<qor::url::Url>> base;
  if (base_text.is_string()) {
    base.emplace(qor::url::parse(base_text.get<std::string>()));
    // A bad base ends the case even when the input is absolute.
    if (!base->ok()) return Json{{"failure", base->error()}};
  }
  const auto url =
      qor::url::parse(request.at("input").get<std::string>(), base ? &base->value() : nullptr);
  if (!url.ok()) return Json{{"failure", url.error()}};
  return result(*url);
}

}  // namespace

int main() {
  std::ios::sync_with_stdio(false);
  std::string line;
  while (std::getline(std::cin, line)) {
    // Skipped lines produce no output, so pair results with non-blank inputs, not line numbers.
    if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
    // Output stays valid UTF-8 whatever the input held.
    std::cout << run(line).dump(-1, ' ', false, Json::error_handler_t::replace) << '\n'
              << std::flush;
  }
  return 0;
}
