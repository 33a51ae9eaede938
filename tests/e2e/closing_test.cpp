// Closing as a browser does: the page is asked before it is left, and the person may stay.
#include <gtest/gtest.h>

#include "client.h"
#include "this_system.h"

namespace qor::test {
namespace {

TEST(Closing, ThePageIsAskedFirstAndThePersonMayStay) {
  for (const std::string how : {"ctrl+w", "ctrl+q", "the close button"}) {
    SCOPED_TRACE(how);
    TempDir root;
    const auto desktop = start_desktop(1280, 800);
    HttpServer pages(html_pages({{"/", kEditor}}));
    write_file(home_of(root.path()) / "desktop-mode.json", mode_record("server", pages.url()));
    Client client({*desktop, root.path()});
    ASSERT_TRUE(client.ready());
    ASSERT_TRUE(client.wait_url([&](const std::string& u) { return u == pages.url(); }, "page"));
    // The engine asks only for a page the person has used since: each close below follows some
    // typing. The window is focused first: no window manager hands the focus back once a question
    // has gone.
    std::string typed;
    const auto use = [&](const std::string& more) {
      client.answer(client.window_id(), "End");
      client.click("#text");
      client.type(more);
      typed += more;
      ASSERT_TRUE(client.wait_js("document.getElementById('text').value === " + json(typed).dump(),
                                 "typing"));
    };
    const auto close = [&] {
      if (how == "the close button") {
        client.close_button();
      } else {
        const std::string main = client.window_id();
        client.answer(main, how);
      }
    };
    const auto question = [&] {
      std::vector<std::string> dialogs;
      EXPECT_TRUE(
          wait_until([&] { return !(dialogs = client.dialogs()).empty(); }, "the question"));
      return dialogs.empty() ? std::string() : dialogs[0];
    };

    // Enter and Esc both keep the work: staying is the question's default.
    for (const char* key : {"Return", "Escape"}) {
      SCOPED_TRACE(key);
      use(typed.empty() ? "unsaved" : " more");
      close();
      const std::string stay = question();
      ASSERT_FALSE(stay.empty());
      client.answer(stay, key);
      ASSERT_TRUE(wait_until([&] { return client.dialogs().empty(); }, "the question answered"));
      EXPECT_TRUE(client.process().running());
      EXPECT_EQ(client.eval("return document.getElementById('text').value;"), typed);
    }

    use(" again");
    close();
    const std::string leave = question();
    ASSERT_FALSE(leave.empty());
    client.leave(leave);
    ASSERT_TRUE(wait_until([&] { return !client.process().running(); }, "the client to end"));
  }
}

TEST(Closing, APageThatDoesNotAskClosesAtOnceAndNeverClosesTheClientItself) {
  TempDir root;
  const auto desktop = start_desktop(1280, 800);
  HttpServer pages(html_pages({{"/", kEditor}}));
  write_file(home_of(root.path()) / "desktop-mode.json", mode_record("server", pages.url()));
  Client client({*desktop, root.path()});
  ASSERT_TRUE(client.ready());
  ASSERT_TRUE(client.wait_url([&](const std::string& u) { return u == pages.url(); }, "page"));
  // The page's own window.close() is not the person's: the client stays.
  client.eval("window.close();");
  EXPECT_EQ(client.eval("return document.title;"), "editor");
  EXPECT_TRUE(client.process().running());
  client.press_closing("ctrl+w");
  ASSERT_TRUE(wait_until([&] { return !client.process().running(); }, "the client to end"));
}

// Where the backend asks the page itself (macOS has no engine call for it), the probe must hear
// every way a page says "stay", on engines that can make a BeforeUnloadEvent and on those that
// cannot, and leave the page's own handler as it found it.
TEST(Closing, TheLeaveProbeHearsEveryWayAPageAsksToStay) {
  TempDir root;
  const auto desktop = start_desktop(1280, 800);
  HttpServer pages(html_pages({{"/", "<!doctype html><title>blank</title>"}}));
  write_file(home_of(root.path()) / "desktop-mode.json", mode_record("server", pages.url()));
  Client client({*desktop, root.path()});
  ASSERT_TRUE(client.ready());
  ASSERT_TRUE(client.wait_url([&](const std::string& u) { return u == pages.url(); }, "page"));
  const std::string probe = read_file(QOR_LEAVE_PROBE);

  const struct {
    const char* page;
    const char* install;  // sets the page's handlers up; returns what takes them down again
    bool asks;
  } cases[] = {
      {"no handler", "return () => {};", false},
      {"a listener that lets go",
       "const f = () => {}; addEventListener('beforeunload', f);"
       "return () => removeEventListener('beforeunload', f);",
       false},
      {"a listener that cancels",
       "const f = (e) => e.preventDefault(); addEventListener('beforeunload', f);"
       "return () => removeEventListener('beforeunload', f);",
       true},
      {"a listener that sets returnValue",
       "const f = (e) => { e.returnValue = 'unsaved'; }; addEventListener('beforeunload', f);"
       "return () => removeEventListener('beforeunload', f);",
       true},
      {"onbeforeunload returning text", "onbeforeunload = () => 'unsaved'; return () => {};", true},
      {"onbeforeunload returning nothing", "onbeforeunload = () => {}; return () => {};", false},
  };
  for (const bool engine_event : {true, false}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.page) + (engine_event ? "" : ", no BeforeUnloadEvent"));
      const json answer = client.eval(
          std::string("const undo = (() => {") + c.install + "})();" +
          "const kept = onbeforeunload;" +
          (engine_event ? ""
                        : "document.createEvent = () => { throw new Error('no such event'); };") +
          "try { return [eval(" + json(probe).dump() + "), onbeforeunload === kept]; }" +
          " finally { delete document.createEvent; undo(); onbeforeunload = null; }");
      EXPECT_EQ(answer, json::array({c.asks, true}));
    }
  }
}

// A quit while the page shows its own dialog waits for the person to answer it, however long
// the page is silent, and the engine hears that answer: a window closed over it would take the
// dialog's answer with it and end the process. On Linux the engine's dialog holds the window
// itself; the row is the Mac's.
TEST(Closing, AQuitWithAPageDialogUpWaitsForItsAnswer) {
  if (!kMacOS) GTEST_SKIP() << "the engine's own dialogs hold the window on Linux";
  TempDir root;
  const auto desktop = start_desktop(1280, 800);
  HttpServer pages(html_pages({{"/", "<!doctype html><title>blank</title>"}}));
  write_file(home_of(root.path()) / "desktop-mode.json", mode_record("server", pages.url()));
  Client client({*desktop, root.path()});
  ASSERT_TRUE(client.ready());
  ASSERT_TRUE(client.wait_url([&](const std::string& u) { return u == pages.url(); }, "page"));
  client.eval("setTimeout(() => alert('a page of its own'));");
  std::vector<std::string> dialogs;
  ASSERT_TRUE(wait_until([&] { return !(dialogs = client.dialogs()).empty(); }, "the alert"));
  client.press({"ctrl+q"});
  ASSERT_TRUE(client.process().wait_output("关闭窗口前等待页面的对话框被回答"));
  EXPECT_TRUE(client.process().running());
  client.answer(dialogs[0], "Return");
  // The page answers once its dialog has gone, asks nothing, and the client ends by itself.
  EXPECT_EQ(client.process().wait_exit(), 0);
}

}  // namespace
}  // namespace qor::test
