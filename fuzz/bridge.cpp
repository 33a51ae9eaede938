// The command bridge: a call from the settings page with any name and any argument text passes
// the gate, the argument parsing and checking, and reaches the command's body, which must answer
// exactly once, never throw past the bridge and never crash. The shell is the in-memory one of
// the unit tests; the bodies that would reach outside this process (the system opener, the
// update server) are replaced by ones that read their arguments as the real ones do.
#include <asio/post.hpp>
#include <asio/thread_pool.hpp>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string_view>

#include "app/bridge.h"
#include "app/commands.h"
#include "fake_shell.h"

using namespace qor;
using json = nlohmann::json;

namespace {

// Names the first byte picks from; any other first byte takes the name from the input itself.
constexpr std::string_view kNames[] = {"get_mode",
                                       "get_qor_home",
                                       "set_mode",
                                       "check_update",
                                       "open_external",
                                       "panel_webview_open",
                                       "panel_webview_bounds",
                                       "panel_webview_close",
                                       "opener:open_url",
                                       "event:subscribe"};

struct World {
  World() {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "qor-fuzz-home-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) std::abort();
    ::setenv("QOR_HOME", pattern.c_str(), 1);
    config.default_server_url = "http://10.1.2.3";
    if (!shell.create_window(test::main_window())) std::abort();
    caller = shell.commit("main", "qor://localhost/index.html");
    const auto reads_url = [](const json& args) -> Result<json> {
      (void)args.at("url").get<std::string>();
      return json(nullptr);
    };
    commands.define("open_external", reads_url);
    commands.define("check_update", [](const json& args) -> Result<json> {
      const auto it = args.find("install");
      (void)(it != args.end() && it->is_boolean() && it->get<bool>());
      return json(nullptr);
    });
  }

  test::FakeShell shell;
  shell::Caller caller;
  config::BuiltInConfig config;
  asio::thread_pool pool{1};
  app::Commands commands{shell, config, pool};
  app::Bridge bridge{shell, config.access, commands};
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static World world;
  if (size == 0) return 0;
  std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  std::string_view name;
  if (data[0] < std::size(kNames)) {
    name = kNames[data[0]];
  } else {
    const auto nul = rest.find('\0');
    name = rest.substr(0, nul);
    rest = nul == std::string_view::npos ? std::string_view{} : rest.substr(nul + 1);
  }
  std::atomic<int> replies{0};
  world.bridge.handle(world.caller, name, rest, [&](Result<json> answer) {
    if (!answer && answer.error().empty()) std::abort();
    ++replies;
  });
  world.shell.backend().drain_until([&] { return replies.load() > 0; });
  // Every task has ended once a task posted after them has run: a second reply would show now.
  std::atomic<bool> settled{false};
  asio::post(world.pool, [&] { settled = true; });
  world.shell.backend().drain_until([&] { return settled.load(); });
  if (replies.load() != 1) std::abort();
  return 0;
}
