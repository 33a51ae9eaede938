// The pages' notification calls as the shell's core answers them where the engine has no
// interface of its own: a run of calls (separated by 0xFF, which no JSON text holds) from the
// granted workspace or from its panel, each a first byte that picks the call and whether the
// desktop then reports a click or a close, whether a pause came before it, and the argument text.
// Every call gets exactly one well-formed answer, a shown notification's id is one the desktop was
// asked to show, and what the desktop is asked to show is bounded: its text, and how many are on it
// at once.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>
#include <string_view>

#include "common/utf8.h"
#include "fake_shell.h"
#include "shell/notification_limits.h"

using namespace qor;
using json = nlohmann::json;

namespace {

constexpr const char* kGranted = "http://work.example";
constexpr std::string_view kNames[] = {"notification:permission", "notification:show",
                                       "notification:close", "notification:other"};

shell::ShellOptions granting(const std::chrono::steady_clock::time_point& now) {
  shell::ShellOptions options;
  options.notifying_origins = {kGranted};
  options.clock = [&now] { return now; };
  return options;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::chrono::steady_clock::time_point now{};
  test::FakeShell shell(granting(now));
  shell.backend().notifying = true;
  const std::string page = std::string(kGranted) + "/";
  if (!shell.create_window(test::main_window()) ||
      !shell.add_child_webview("main", {"qor-panel", page, {0, 0, 10, 10}})) {
    std::abort();
  }
  shell.commit("main", page);
  shell.commit("qor-panel", page);

  std::set<std::uint64_t> dismissed;
  std::string_view input(reinterpret_cast<const char*>(data), size);
  while (!input.empty()) {
    const std::size_t end = std::min(input.find('\xFF'), input.size());
    const std::string_view chunk = input.substr(0, end);
    input.remove_prefix(std::min(end + 1, input.size()));
    if (chunk.empty()) continue;
    const auto pick = static_cast<unsigned char>(chunk[0]);
    // A call soon after the one before, or after a pause long enough for a whole burst.
    now += pick & 32 ? std::chrono::seconds(30) : std::chrono::milliseconds(300);
    const char* webview = pick & 4 ? "qor-panel" : "main";
    const shell::View& view = shell->views().at(webview);
    int replies = 0;
    json answer;
    shell->message(webview, view.token, std::string(kNames[pick & 3]), std::string(chunk.substr(1)),
                   test::origin_of(view.url), [&](std::string text) {
                     answer = json::parse(text, nullptr, false);
                     ++replies;
                   });
    if (replies != 1 || !answer.is_object() || !answer["ok"].is_boolean()) std::abort();
    if (!answer["ok"].get<bool>()) {
      if (!answer["error"].is_string() || answer["error"].get<std::string>().empty()) std::abort();
      continue;
    }
    if ((pick & 3) != 1) continue;
    const auto id = answer["value"]["id"].get<std::uint64_t>();
    const auto& shown = shell.backend().shown;
    const auto it =
        std::find_if(shown.begin(), shown.end(), [&](const auto& s) { return s.id == id; });
    if (it == shown.end()) std::abort();
    // What reaches the desktop is bounded, and text the desktop can read.
    const auto& n = it->notification;
    if (n.title.size() > shell::kNotificationTitleBytes ||
        n.body.size() > shell::kNotificationBodyBytes || !utf8::valid(n.title) ||
        !utf8::valid(n.body)) {
      std::abort();
    }
    // Still on the desktop: shown, neither taken off by the client nor dismissed there.
    std::set<std::uint64_t> open;
    for (const auto& s : shown) open.insert(s.id);
    for (const auto gone : shell.backend().closed) open.erase(gone);
    for (const auto gone : dismissed) open.erase(gone);
    if (open.size() > shell::kNotificationsShown) std::abort();
    // The desktop's reports of the notification, as a person's click or the service would give.
    if (pick & 8) shell->notification_clicked(id);
    if (pick & 16) {
      shell->notification_closed(id);
      dismissed.insert(id);
    }
  }
  return 0;
}
