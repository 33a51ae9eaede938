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

}  // namespace
}  // namespace qor::test
