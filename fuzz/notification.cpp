// The pages' notification calls as the shell's core answers them where the engine has no
// interface of its own: a run of calls (separated by 0xFF, which no JSON text holds) from the
// granted workspace or from its panel, each a first byte that picks the call and whether the
// desktop then reports a click or a close, and the argument text. Every call gets exactly one
// well-formed answer, and a shown notification's id is one the desktop was asked to show.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "fake_shell.h"

using namespace qor;
using json = nlohmann::json;

namespace {

constexpr const char* kGranted = "http://work.example";
constexpr std::string_view kNames[] = {"notification:permission", "notification:show",
                                       "notification:close", "notification:other"};

shell::ShellOptions granting() {
  shell::ShellOptions options;
  options.may_notify = [](const shell::Caller& page) {
    return page.webview == page.window && page.origin == kGranted;
  };
  return options;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  test::FakeShell shell(granting());
  shell.backend().notifying = true;
  const std::string page = std::string(kGranted) + "/";
  if (!shell.create_window(test::main_window()) ||
      !shell.add_child_webview("main", {"qor-panel", page, {0, 0, 10, 10}})) {
    std::abort();
  }
  shell.commit("main", page);
  shell.commit("qor-panel", page);

  std::string_view input(reinterpret_cast<const char*>(data), size);
  while (!input.empty()) {
    const std::size_t end = std::min(input.find('\xFF'), input.size());
    const std::string_view chunk = input.substr(0, end);
    input.remove_prefix(std::min(end + 1, input.size()));
    if (chunk.empty()) continue;
    const auto pick = static_cast<unsigned char>(chunk[0]);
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
    if (std::none_of(shown.begin(), shown.end(), [&](const auto& s) { return s.id == id; })) {
      std::abort();
    }
    // The desktop's reports of the notification, as a person's click or the service would give.
    if (pick & 8) shell->notification_clicked(id);
    if (pick & 16) shell->notification_closed(id);
  }
  return 0;
}
