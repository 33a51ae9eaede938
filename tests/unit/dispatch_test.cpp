/*
 * Sends commands by name through the bridge and checks the reply, the stored settings and what
 * reached the fake shell. Each test calls as a page at a chosen address, and the bridge judges
 * that page's origin before it looks at the name or the arguments. Some replies come from a thread
 * pool, so a call runs the shell's posted work on the test thread until a reply is in, then waits
 * for the pool before counting. Settings go to a temporary folder set through the environment.
 */
#include <gtest/gtest.h>

#include <asio/post.hpp>
#include <atomic>
#include <latch>
#include <mutex>

#include "app/bridge.h"
#include "app/commands.h"
#include "fake_shell.h"
#include "files.h"
#include "mode/home.h"
#include "process.h"

namespace qor::app {
namespace {

// Collects replies from any thread and counts them, so that "exactly once" can be checked.
struct Replies {
  // The callback keeps a pointer to this object, so the object must outlive every task that could
  // still reply.
  shell::Reply make() {
    return [this](Result<json> r) {
      std::lock_guard lock(mutex);
      results.push_back(std::move(r));
    };
  }
  std::size_t count() {
    std::lock_guard lock(mutex);
    return results.size();
  }
  std::mutex mutex;
  std::vector<Result<json>> results;
};

class Dispatch : public testing::Test {
 protected:
  Dispatch() {
    config.default_server_url = "http://10.1.2.3";
    EXPECT_TRUE(shell.create_window(test::main_window()).ok());
    shell.commit("main", "qor://localhost/index.html");
  }

  // Calls through the bridge as the settings page and waits for the one reply.
  Result<json> call(std::string_view name, std::string_view args,
                    std::string_view page = "qor://localhost/index.html") {
    Replies replies;
    // The caller is built by hand, so `page` can be any address without the window loading it; the
    // origin is derived from that address.
    bridge.handle({"main", "main", std::string(page), 1, test::origin_of(page)}, name, args,
                  replies.make());
    // A pool task may need work done on the main thread, which this thread plays, so blocking here
    // instead of draining could hang.
    shell.drain_until([&] { return replies.count() > 0; });
    settle_pool();  // every task has ended: a second reply would show now
    EXPECT_EQ(replies.count(), 1u) << name;
    // Read without the lock, which is fine only because the pool has settled.
    return std::move(replies.results.front());
  }

  // Holds every worker at a latch at once, which it can only reach after its earlier tasks.
  void settle_pool() {
    // Each task blocks until both have arrived, so one worker cannot run the two in turn. This
    // needs exactly kWorkers threads: with fewer it would hang, with more a busy worker could be
    // missed.
    std::latch all(kWorkers);
    std::latch released(kWorkers);
    for (int i = 0; i < kWorkers; ++i) {
      asio::post(pool, [&] {
        all.arrive_and_wait();
        released.count_down();
      });
    }
    // Both latches live on this stack frame, so it must not return while a task still waits on the
    // first.
    released.wait();
  }

  static constexpr int kWorkers = 2;
  // Members are built in this order: the folder before the variable that names it, and the shell,
  // config and pool before the commands and bridge that take them.
  test::TempDir dir;
  test::ScopedEnv home{"QOR_HOME", dir.path()};
  test::FakeShell shell;
  config::BuiltInConfig config;
  asio::thread_pool pool{kWorkers};
  Commands commands{shell, config, pool};
  Bridge bridge{shell, config.access, commands};
};

TEST_F(Dispatch, OnlyExactNamesAreHandled) {
  for (std::string_view name : {"GET_MODE", "get_mode ", "get_modes", "Get_mode", "get-mode", ""}) {
    // The name is echoed unchanged, so the empty one gives "Command  not found" with two spaces.
    EXPECT_EQ(call(name, "{}").error(), "Command " + std::string(name) + " not found");
  }
  EXPECT_TRUE(call("get_mode", "{}").ok());
}

TEST_F(Dispatch, ArgumentErrorsComeFromTheBridge) {
  struct Case {
    std::string name, args, error;
  } cases[] = {
      {"set_mode", "{}",
       "invalid args `mode` for command `set_mode`: command set_mode missing required key mode"},
      {"set_mode", "[]",
       "invalid args `mode` for command `set_mode`: command set_mode missing required key mode"},
      {"set_mode", R"({"mode":5})",
       "invalid args `mode` for command `set_mode`: type must be string, but is number"},
      {"set_mode", R"({"mode":null})",
       "invalid args `mode` for command `set_mode`: type must be string, but is null"},
      {"set_mode", R"({"mode":"local","serverUrl":true})",
       "invalid args `serverUrl` for command `set_mode`: type must be string, but is boolean"},
      {"check_update", R"({"install":"yes"})",
       "invalid args `install` for command `check_update`: type must be boolean, but is string"},
      {"open_external", "{}",
       "invalid args `url` for command `open_external`: command open_external missing required "
       "key url"},
      {"panel_webview_bounds", R"({"x":"10","y":0,"w":1,"h":1})",
       "invalid args `x` for command `panel_webview_bounds`: type must be number, but is string"},
      // The first missing or mistyped key in the listed order is the one reported.
      {"panel_webview_open", R"({"h":"1","x":1})",
       "invalid args `url` for command `panel_webview_open`: command panel_webview_open missing "
       "required key url"},
      {"panel_webview_open", R"({"url":"http://a","x":1,"y":2,"h":"1"})",
       "invalid args `w` for command `panel_webview_open`: command panel_webview_open missing "
       "required key w"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(call(c.name, c.args).error(), c.error) << c.args;
  }
  // One case has a valid mode beside a bad serverUrl; even that must store nothing.
  EXPECT_FALSE(std::filesystem::exists(mode::config_path(dir.path().string())));  // untouched
}

TEST_F(Dispatch, BadArgumentTextIsAnErrorNotACrash) {
  // Finding the prefix at position 0 checks only the start, since the rest is the parser's own
  // wording.
  EXPECT_EQ(call("get_mode", "{").error().rfind("invalid args for command `get_mode`: ", 0), 0u);
  EXPECT_FALSE(call("set_mode", "\xFF\xFE").ok());
  EXPECT_FALSE(call("set_mode", std::string(100000, '[')).ok());
  // Balanced and valid, but 100000 levels deep under a key the command does not use: it must be
  // accepted without exhausting the stack.
  const std::string nested =
      R"({"mode":"local","x":)" + std::string(100000, '[') + std::string(100000, ']') + "}";
  EXPECT_TRUE(call("set_mode", nested).ok());
  const std::string big =
      R"({"mode":"server","serverUrl":"http://h/)" + std::string(10 << 20, 'a') + "\"}";
  const auto stored = call("set_mode", big);
  ASSERT_TRUE(stored.ok()) << stored.error();
  EXPECT_EQ((*stored)["serverUrl"].get<std::string>().size(), (10u << 20) + 9);
}

TEST_F(Dispatch, ImmediateCommandsAnswerInCallOrder) {
  EXPECT_EQ(call("set_mode", R"({"mode":"local","serverUrl":"http://one"})").value()["mode"],
            "local");
  // With no serverUrl given, the address stored by the previous call is kept.
  EXPECT_EQ(call("set_mode", R"({"mode":"server"})").value(),
            (json{{"mode", "server"}, {"serverUrl", "http://one"}}));
  EXPECT_EQ(call("get_mode", "").value(), (json{{"mode", "server"}, {"serverUrl", "http://one"}}));
  EXPECT_EQ(call("get_qor_home", "{}").value(), dir.path().string());
  // Switching to server mode sends the page to the stored address, and the two reads after it run
  // no script.
  EXPECT_EQ(shell.scripts.back().second, R"(window.location.replace("http://one");)");
}

TEST_F(Dispatch, TaskCommandsReplyFromThePool) {
  // Closing with no panel open still succeeds, with a null value.
  EXPECT_EQ(call("panel_webview_close", "{}").value(), nullptr);
  EXPECT_EQ(call("panel_webview_open", R"({"url":"https://p.example/x","x":1,"y":2,"w":3,"h":4})")
                .value(),
            nullptr);
  ASSERT_NE(shell.find("qor-panel"), nullptr);
  EXPECT_EQ(call("panel_webview_bounds", R"({"x":10.5,"y":2,"w":3,"h":4})").value(), nullptr);
  EXPECT_EQ(shell.find("qor-panel")->bounds.x, 10.5);
  EXPECT_EQ(call("open_external", R"({"url":"mailto:a@b"})").error(), "仅支持 http(s) 链接");
}

TEST_F(Dispatch, GateDecidesBeforeAnything) {
  const std::string server = "http://10.1.2.3/app";
  // "nope" gets the same refusal as real commands, and missing arguments go unmentioned, so the
  // gate comes before both checks.
  for (std::string_view name : {"get_mode", "set_mode", "panel_webview_open", "nope"}) {
    EXPECT_EQ(call(name, "{}", server).error(),
              "Command " + std::string(name) + " not allowed by ACL");
  }
  EXPECT_EQ(call("event:subscribe", R"({"event":"qor:update-available"})").error(),
            "Command event:subscribe not allowed by ACL");
  // Emitting succeeds with no subscriber; the refused subscription must not have left one behind.
  EXPECT_TRUE(shell->emit("qor:update-available", {}).ok());
  EXPECT_TRUE(shell.delivered().empty());
  EXPECT_FALSE(std::filesystem::exists(mode::config_path(dir.path().string())));
}

TEST_F(Dispatch, GrantedOriginMaySubscribe) {
  // Changed after the bridge was built, so the test relies on the bridge seeing the new list. The
  // grant is for an origin, which is why both /ws and / on that port match.
  config.access.granted_origins = {"http://127.0.0.1:8080"};
  EXPECT_EQ(
      call("event:subscribe", R"({"event":"qor:update-available"})", "http://127.0.0.1:8080/ws")
          .value(),
      nullptr);
  EXPECT_TRUE(shell->emit("qor:update-available", {{"version", "0.2.2"}}).ok());
  ASSERT_EQ(shell.delivered().size(), 1u);
  EXPECT_EQ(shell.delivered()[0].event, "qor:update-available");
  EXPECT_TRUE(call("get_mode", "{}", "http://127.0.0.1:8080/").ok());
  // The opener's own command is no page's, granted or not.
  EXPECT_EQ(call("opener:open_url", R"({"url":"https://x/"})", "http://127.0.0.1:8080/").error(),
            "Command opener:open_url not allowed by ACL");
}

}  // namespace
}  // namespace qor::app
