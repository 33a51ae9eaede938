#include "app/bridge.h"

#include "common/json_text.h"
#include "common/utf8.h"
#include "config/gate.h"

namespace qor::app {

namespace {

const std::vector<ArgRule> kSubscribeArgs = {{"event", ArgType::String}};

}  // namespace

void Bridge::handle(const shell::Caller& caller, std::string_view name, std::string_view args,
                    shell::Reply reply) {
  if (!config::gate(rules_, name, {caller.window, caller.webview, caller.origin})) {
    reply(fail(shell::refusal_text(name)));
    return;
  }
  for (const auto& calls : own_page_calls_) {
    if (calls(caller, name, reply)) return;
  }
  const std::string shown = utf8::lossy(name);
  json parsed = json::object();
  if (!args.empty()) {
    try {
      parsed = json::parse(args);
    } catch (const json::exception& e) {
      reply(fail("invalid args for command `" + shown + "`: " + json_error_text(e)));
      return;
    }
  }
  if (name == config::kEventSubscribe) {
    if (auto checked = check_args(name, parsed, kSubscribeArgs); !checked) {
      reply(fail(checked.error()));
      return;
    }
    shell_.subscribe(caller, parsed["event"].get<std::string>());
    reply(json(nullptr));
    return;
  }
  if (config::is_service_command(name) || !commands_.handle(name, parsed, reply)) {
    reply(fail(shell::not_found_text(name)));
  }
}

}  // namespace qor::app
