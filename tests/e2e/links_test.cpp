// Links in the real web view: what opens outside the client (the system opener is a stand-in that
// records its arguments), only ever on the person's own action, and open_external.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "client.h"

namespace qor::test {
namespace {

const std::string kSettings = "qor://localhost/index.html";

const char* kRecorder = R"(#!/bin/sh
for a; do printf '%s\n' "$a" >> "$OPENER_LOG"; done
case "$1" in *exit-3*) exit 3 ;; esac
exit 0
)";

// The page's own listeners see each click and whether anything cancelled it, and the bridge calls
// made.
const char* kLinksPage = R"HTML(<!doctype html><title>links</title><script>
  window.clicks = [];
  window.calls = [];
  document.addEventListener('qor-desktop-invoke', (e) => {
    const m = JSON.parse(e.detail);
    calls.push({name: m.name, args: JSON.parse(m.args)});
  });
  for (const type of ['click', 'auxclick']) {
    addEventListener(type, (e) => clicks.push({type, button: e.button, prevented: e.defaultPrevented}));
  }
</script>
<style>a, span, x-host { display: block; margin: 4px; font-size: 14px; }</style>
<a id="blank" target="_blank" href="https://example.com/blank">blank</a>
<a id="same" href="/landed">same window</a>
<a id="prevented" target="_blank" href="https://example.com/p" onclick="event.preventDefault()">prevented</a>
<a id="ftp" target="_blank" href="ftp://example.com/f">ftp</a>
<a id="mailto" target="_blank" href="mailto:a@example.com">mail</a>
<a id="tel" target="_blank" href="tel:+861234">tel</a>
<a id="js" target="_blank" href="javascript:void 0">js</a>
<a id="upper" target="_blank" href="HTTPS://Example.COM/Up">upper</a>
<a id="relative" target="_blank" href="next?q=1 2">relative</a>
<a id="nohref" target="_blank">no address</a>
<a id="outer" target="_blank" href="https://example.com/outer"><span id="inner">inner</span></a>
<x-host id="open"></x-host>
<x-host id="closed"></x-host>
<script>
  for (const mode of ['open', 'closed']) {
    const root = document.getElementById(mode).attachShadow({mode});
    root.innerHTML = `<a target="_blank" href="https://example.com/${mode}"><b>in ${mode} shadow</b></a>`;
    window[mode + 'Link'] = root.querySelector('b');
  }
</script>)HTML";

// One link of each kind. The page's own script runs what `todo` gets from its timer, where nothing
// the person did is on its stack, and notes each outcome in `done`.
const char* kOpeningsPage = R"HTML(<!doctype html><title>openings</title><script>
  window.marker = 42;
  window.todo = [];
  window.done = [];
  setInterval(() => {
    for (const f of todo.splice(0)) {
      Promise.resolve().then(f).then((v) => done.push(String(v)), (e) => done.push(String(e)));
    }
  }, 20);
</script>
<style>a { display: block; margin: 6px; font-size: 16px; }</style>
<a id="blank" target="_blank" href="https://example.com/blank?token=t#f">new window</a>
<a id="web" href="/landed">same window</a>
<a id="mail" href="mailto:a@example.com?subject=hi">mail</a>
<a id="tel" href="tel:+861234">telephone</a>
<a id="app" href="zoommtg://join?pwd=secret">another program</a>
<a id="ftp" target="_blank" href="ftp://u:p@example.com/f">ftp</a>)HTML";

class Links : public testing::Test {
 protected:
  Links()
      : pages_(html_pages({{"/", kLinksPage},
                           {"/openings", kOpeningsPage},
                           {"/landed", "<!doctype html><title>landed</title>"}})) {
    const fs::path bin = root_.path() / "bin";
    write_file(bin / "xdg-open", kRecorder);
    chmod((bin / "xdg-open").c_str(), 0755);
    env_ = {{"PATH", bin.string() + ":" + std::getenv("PATH")}, {"OPENER_LOG", log_.string()}};
  }
  void start(const std::string& page) {
    write_file(home_of(root_.path()) / "desktop-mode.json",
               mode_record(page == kSettings ? "local" : "server", page));
    client_ =
        std::make_unique<Client>(Client::Options{*desktop_, root_.path(), QOR_DESKTOP_BIN, env_});
    ASSERT_TRUE(client_->ready());
    ASSERT_TRUE(client_->wait_url([&](const std::string& u) { return u == page; }, page));
    ASSERT_TRUE(client_->wait_js("document.readyState === 'complete'", "a loaded page"));
  }
  // Clicks the element that `element_js` evaluates to, with the pointer, holding `keys`.
  void click(const std::string& element_js, const std::string& keys, int button) {
    const json at = client_->eval("const r = (" + element_js +
                                  ").getBoundingClientRect();"
                                  "return [Math.round(r.x + 8), Math.round(r.y + r.height / 2)];");
    ASSERT_TRUE(at.is_array()) << element_js;
    client_->click_at(at[0].get<int>(), at[1].get<int>(), button, keys);
  }

  TempDir root_;
  fs::path log_ = root_.path() / "opener.log";
  std::unique_ptr<Desktop> desktop_ = start_desktop(1280, 800);
  HttpServer pages_;
  std::map<std::string, std::string> env_;
  std::unique_ptr<Client> client_;
};

TEST_F(Links, NewWindowClicksOnWebMailAndTelephoneLinksGoToTheSystemOpener) {
  ASSERT_NO_FATAL_FAILURE(start(pages_.url("/")));
  struct Row {
    std::string what, element, keys;
    int button;
    std::string opened;  // what the opener gets as the web view's new window
  } rows[] = {
      {"target _blank", "blank", "", 1, "https://example.com/blank"},
      {"Control", "same", "ctrl", 1, pages_.url("/landed")},
      {"Shift", "same", "shift", 1, pages_.url("/landed")},
      {"Option", "blank", "alt", 1, "https://example.com/blank"},
      {"middle button", "blank", "", 2, "https://example.com/blank"},
      {"default already prevented", "prevented", "", 1, ""},
      // Refused with a log line: no web view, no opener.
      {"ftp", "ftp", "", 1, ""},
      {"Control on ftp", "ftp", "ctrl", 1, ""},
      {"javascript", "js", "", 1, ""},
      {"mailto", "mailto", "", 1, "mailto:a@example.com"},
      {"tel", "tel", "", 1, "tel:+861234"},
      {"upper-case scheme", "upper", "", 1, "https://example.com/Up"},
      {"relative, as the page resolves it", "relative", "", 1, pages_.url("/next?q=1%202")},
      {"link without address", "nohref", "", 1, ""},
      {"element inside a link", "inner", "", 1, "https://example.com/outer"},
      {"link inside a shadow root", "openLink", "", 1, "https://example.com/open"},
      {"link inside a closed shadow root", "closedLink", "", 1, "https://example.com/closed"},
  };
  std::string opened;
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    const int seen = client_->eval("return clicks.length;").get<int>();
    const std::string element =
        r.element.ends_with("Link") ? r.element : "document.getElementById('" + r.element + "')";
    ASSERT_NO_FATAL_FAILURE(click(element, r.keys, r.button));
    ASSERT_TRUE(client_->wait_js("clicks.length > " + std::to_string(seen), "the click"));
    const json last = client_->eval("return clicks[clicks.length - 1];");
    EXPECT_EQ(last["button"], r.button - 1);
    // The click is the engine's: nothing in the page cancels it on the client's behalf.
    EXPECT_EQ(last["prevented"], r.element == "prevented");
    if (!r.opened.empty()) {
      opened += r.opened + "\n";
      EXPECT_TRUE(wait_until([&] { return read_file(log_).size() >= opened.size(); },
                             "the opener with " + r.opened));
    }
    EXPECT_EQ(read_file(log_), opened);
  }
  EXPECT_NE(client_->process().out().find(
                "[qor-desktop] 未打开新窗口（不支持的地址）: ftp://example.com/f\n"),
            std::string::npos);
  // The Command key: the X server here gives no key that sets it, so the test makes the click, with
  // the user activation that the engine gives a script of its embedder.
  EXPECT_EQ(client_->eval("const e = new MouseEvent('click', {bubbles: true, cancelable: true,"
                          "    metaKey: true, button: 0});"
                          "document.getElementById('blank').dispatchEvent(e);"
                          "return e.defaultPrevented;"),
            false);
  opened += "https://example.com/blank\n";
  EXPECT_TRUE(wait_until([&] { return read_file(log_) == opened; }, "the opener again"));

  // The page stayed: nothing opened inside the client, and no page called the opener.
  EXPECT_EQ(client_->main_view()["url"], pages_.url("/"));
  EXPECT_EQ(client_->eval("return [document.title, calls];"), json({"links", json::array()}));
  EXPECT_EQ(client_->state()["webviews"].size(), 1u);

  // A plain click stays in the web view, which follows the link.
  ASSERT_NO_FATAL_FAILURE(click("document.getElementById('same')", "", 1));
  ASSERT_TRUE(client_->wait_url([&](const std::string& u) { return u == pages_.url("/landed"); },
                                "the followed link"));
  EXPECT_EQ(read_file(log_), opened);
}

// What reaches the system opener, by the kind of link and how it was activated: the person's
// clicks (plain, Control, Shift, middle button), the page's own click() on the link, the page's
// own click with Shift or Control held (dispatchEvent), the page's script going where the link
// goes, and the page calling the opener's command. Whatever happens, the page stays: the same
// document, never the failure page.
TEST_F(Links, OpeningsOutsideFollowThePersonOnlyAndThePageStays) {
  ASSERT_NO_FATAL_FAILURE(start(pages_.url("/openings")));
  const std::uint64_t document = client_->main_view()["document"];
  enum How {
    Click,
    Control,
    Shift,
    Middle,
    PageClick,
    PageShift,
    PageControl,
    PageScript,
    Command
  };
  const std::string blank = "https://example.com/blank?token=t#f";
  const std::string mail = "mailto:a@example.com?subject=hi";
  const std::string web = pages_.url("/landed");
  const struct {
    std::string link;
    How how;
    std::string opened;  // what the opener gets; empty for nothing
    std::string logged;  // otherwise the client's line, without the "[qor-desktop] " prefix
  } rows[] = {
      {"blank", Click, blank, ""},
      {"blank", Middle, blank, ""},
      {"blank", Control, blank, ""},
      // The engine itself refuses a new window that the person did not ask for.
      {"blank", PageClick, "", ""},
      {"blank", PageScript, "", ""},
      {"blank", Command, "", ""},
      {"web", Control, web, ""},
      {"web", Shift, web, ""},
      {"web", Middle, web, ""},
      // A new window the page asks for itself: nothing, and the page does not follow the link
      // either (the engine would take the click for a plain one).
      {"web", PageShift, "", ""},
      {"web", PageControl, "", ""},
      {"blank", PageShift, "", ""},
      {"mail", PageShift, "", ""},
      {"mail", Click, mail, ""},
      {"mail", Middle, mail, ""},
      {"mail", PageClick, "", "未打开链接（没有用户操作）: mailto:a@example.com"},
      {"mail", PageScript, "", "未打开链接（没有用户操作）: mailto:a@example.com"},
      {"mail", Command, "", ""},
      {"tel", Click, "tel:+861234", ""},
      {"tel", PageScript, "", "未打开链接（没有用户操作）: tel:+861234"},
      {"app", Click, "", "未打开链接（不支持的地址）: zoommtg://join"},
      {"app", Control, "", "未打开新窗口（不支持的地址）: zoommtg://join"},
      {"app", PageScript, "", "未打开链接（不支持的地址）: zoommtg://join"},
      {"ftp", Click, "", "未打开新窗口（不支持的地址）: ftp://example.com/f"},
  };
  const auto count = [](const std::string& text, const std::string& part) {
    std::size_t n = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
  };
  std::string opened;
  for (const auto& r : rows) {
    SCOPED_TRACE(r.link + " " + std::to_string(r.how));
    const std::string line = "[qor-desktop] " + r.logged + "\n";
    const std::size_t logged_before = count(client_->process().out(), line);
    const std::size_t done_before = client_->eval("return done.length;").get<std::size_t>();
    const std::string element = "document.getElementById('" + r.link + "')";
    const auto held_click = [&](const char* key) {
      return element + ".dispatchEvent(new MouseEvent('click', {bubbles: true, cancelable: true, " +
             key + ": true}))";
    };
    const std::string page_does =
        r.how == PageClick     ? element + ".click()"
        : r.how == PageShift   ? held_click("shiftKey")
        : r.how == PageControl ? held_click("ctrlKey")
        : r.how == PageScript
            ? (r.link == "blank" ? "String(window.open(" + element + ".href))"
                                 : "location.href = " + element + ".href")
            : "window.__QOR__.invoke('opener:open_url', {url: " + element + ".href})";
    switch (r.how) {
      case Click:
      case Control:
      case Shift:
      case Middle:
        ASSERT_NO_FATAL_FAILURE(click(element,
                                      r.how == Control ? "ctrl"
                                      : r.how == Shift ? "shift"
                                                       : "",
                                      r.how == Middle ? 2 : 1));
        break;
      case PageClick:
      case PageShift:
      case PageControl:
      case PageScript:
      case Command:
        client_->eval("todo.push(() => " + page_does + ");");
        ASSERT_TRUE(client_->wait_js("done.length > " + std::to_string(done_before),
                                     "the page's own script"));
        break;
    }
    if (r.how == Command) {
      EXPECT_EQ(client_->eval("return done[done.length - 1];"),
                "Command opener:open_url not allowed by ACL");
    } else if (r.how == PageScript && r.link == "blank") {
      EXPECT_EQ(client_->eval("return done[done.length - 1];"), "null");
    } else if (r.how == PageShift || r.how == PageControl) {
      // Cancelled: the engine follows no link.
      EXPECT_EQ(client_->eval("return done[done.length - 1];"), "false");
    }
    if (!r.opened.empty()) {
      opened += r.opened + "\n";
      EXPECT_TRUE(wait_until([&] { return read_file(log_).size() >= opened.size(); },
                             "the opener with " + r.opened));
    } else if (!r.logged.empty()) {
      EXPECT_TRUE(wait_until([&] { return count(client_->process().out(), line) > logged_before; },
                             r.logged));
    }
    EXPECT_EQ(read_file(log_), opened);
    EXPECT_EQ(client_->main_view()["document"], document);
    EXPECT_EQ(client_->eval("return window.marker;"), 42);
  }
  // A last opening, after which anything opened late would show.
  ASSERT_NO_FATAL_FAILURE(click("document.getElementById('blank')", "", 1));
  opened += blank + "\n";
  EXPECT_TRUE(wait_until([&] { return read_file(log_) == opened; }, "the last opening"));
  // Addresses in the log lines above carry no query, fragment or user information.
  const std::string out = client_->process().out();
  for (const char* secret : {"token=t", "subject=hi", "pwd=secret", "u:p@"}) {
    EXPECT_EQ(out.find(secret), std::string::npos) << secret;
  }
  EXPECT_EQ(out.find("加载失败"), std::string::npos);
  EXPECT_EQ(client_->state()["webviews"].size(), 1u);
}

TEST_F(Links, WindowOpenGoesToTheSystemOpenerAndOtherSchemesAreRefused) {
  ASSERT_NO_FATAL_FAILURE(start(pages_.url("/")));
  // window.open needs a user's click, as in any browser; the page opens two on one click.
  client_->eval(
      "document.body.insertAdjacentHTML('beforeend', '<button id=pop "
      "style=\"width:200px;height:60px\">pop</button>');"
      "document.getElementById('pop').onclick = () => {"
      "  window.__first = window.open('https://example.com/popup');"
      "  window.__second = window.open('file:///etc/passwd');"
      "};");
  client_->click("#pop");
  EXPECT_TRUE(wait_until([&] { return read_file(log_) == "https://example.com/popup\n"; },
                         "the opener with the popup's address"));
  EXPECT_TRUE(client_->process().wait_output(
      "[qor-desktop] 未打开新窗口（不支持的地址）: file:///etc/passwd\n"));
  EXPECT_EQ(client_->eval("return [window.__first, window.__second];"), json({nullptr, nullptr}));
  EXPECT_EQ(client_->state()["webviews"].size(), 1u);
}

TEST_F(Links, OpenExternalRunsTheSystemOpenerAndReportsItsFailures) {
  ASSERT_NO_FATAL_FAILURE(start(kSettings));
  struct Case {
    std::string address_js;
    json answer;
    std::string logged;
  } cases[] = {
      {"'https://example.com/a b?q=1#x'", {{"ok", nullptr}}, "https://example.com/a b?q=1#x\n"},
      {"'http://EXAMPLE.com:80/./x/../y'", {{"ok", nullptr}}, "http://EXAMPLE.com:80/./x/../y\n"},
      {"'http://'", {{"ok", nullptr}}, "http://\n"},
      {"'https://example.com/exit-3'",
       {{"error", "xdg-open exited with status 3"}},
       "https://example.com/exit-3\n"},
      {"'HTTPS://example.com/'", {{"error", "仅支持 http(s) 链接"}}, ""},
      {"' https://example.com/'", {{"error", "仅支持 http(s) 链接"}}, ""},
      {"'mailto:a@example.com'", {{"error", "仅支持 http(s) 链接"}}, ""},
      {"'tel:+861234'", {{"error", "仅支持 http(s) 链接"}}, ""},
      {"'file:///etc/passwd'", {{"error", "仅支持 http(s) 链接"}}, ""},
      {"'https://example.com/' + 'x'.repeat(200000)",
       {{"error", "failed to run xdg-open: Argument list too long (os error 7)"}},
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.address_js.substr(0, 60));
    fs::remove(log_);
    EXPECT_EQ(
        client_->eval("try { return {ok: await window.__QOR__.invoke('open_external', {url: " +
                      c.address_js + "})}; } catch (e) { return {error: e}; }"),
        c.answer);
    EXPECT_EQ(read_file(log_), c.logged);
  }
  EXPECT_TRUE(client_
                  ->eval("return await window.__QOR__.invoke('open_external', {url: 5})"
                         ".catch((e) => e);")
                  .get<std::string>()
                  .starts_with("invalid args `url` for command `open_external`: "));
}

}  // namespace
}  // namespace qor::test
