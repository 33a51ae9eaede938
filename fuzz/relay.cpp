// The relay's one-text call: any bytes split into token, origin, name and arguments, or give
// nothing; the parts are the text itself, in order, and a name of valid UTF-8 has the length the
// call states. Through the shell (with the web view's own token in front, or as the bytes come),
// every call gets exactly one well-formed answer.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "common/utf8.h"
#include "fake_shell.h"

using namespace qor;
using json = nlohmann::json;

namespace {

struct World {
  World() {
    if (!shell.create_window(test::main_window())) std::abort();
    shell.commit("main", "qor://localhost/index.html");
    shell->set_command_handler([](const shell::Caller&, std::string_view, std::string_view,
                                  shell::Reply reply) { reply(json(nullptr)); });
  }
  test::FakeShell shell;
};

std::size_t utf16_units(std::string_view s) {
  std::size_t units = 0;
  for (const char c : s) {
    const auto byte = static_cast<unsigned char>(c);
    if ((byte & 0xC0) != 0x80) units += byte >= 0xF0 ? 2 : 1;
  }
  return units;
}

void check_split(std::string_view text) {
  const auto call = qor::shell::split_relay_call(text);
  if (!call) return;
  const char* const begin = text.data();
  if (call->token.data() != begin) std::abort();
  const std::string_view parts[] = {call->token, call->origin};
  const char* at = begin;
  for (const auto part : parts) {
    if (part.data() != at || part.find('\n') != std::string_view::npos) std::abort();
    at += part.size() + 1;
  }
  const std::string_view length(at, static_cast<std::size_t>(call->name.data() - 1 - at));
  if (length.empty() || length.find_first_not_of("0123456789") != std::string_view::npos) {
    std::abort();
  }
  if (call->name.data() + call->name.size() + 1 != call->args.data() ||
      call->args.data() + call->args.size() != begin + text.size()) {
    std::abort();
  }
  std::size_t stated = 0;
  for (const char c : length) stated = stated * 10 + static_cast<std::size_t>(c - '0');
  if (utf8::valid(call->name) && utf16_units(call->name) != stated) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static World world;
  if (size == 0) return 0;
  const std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  check_split(rest);
  std::string call(rest);
  if (data[0] & 1) call = world.shell->views().at("main").token + "\n" + call;
  int replies = 0;
  world.shell->message("main", call, std::nullopt, [&](std::string text) {
    const json answer = json::parse(text, nullptr, false);
    if (!answer.is_object() || !answer.contains("ok") || !answer["ok"].is_boolean()) std::abort();
    if (!answer["ok"].get<bool>() &&
        (!answer["error"].is_string() || answer["error"].get<std::string>().empty())) {
      std::abort();
    }
    ++replies;
  });
  if (replies != 1) std::abort();
  return 0;
}
