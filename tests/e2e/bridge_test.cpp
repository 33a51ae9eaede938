// The command bridge and the gate, reached from real pages: who may call, what a refused or bad
// call answers, and that nothing but the committed top-level document gets through.
#include <gtest/gtest.h>

#include "client.h"

namespace qor::test {
namespace {

const std::string kSettings = "qor://localhost/index.html";

// Sends a call past the page API, as a page could, with any shape; the relay's answer.
const char* kRaw = R"JS(
  const raw = (call) => new Promise((resolve) => {
    const id = 1e9 + Math.floor(Math.random() * 1e6);
    document.addEventListener('qor-desktop-reply', function f(e) {
      if (!e.detail.startsWith(id + '\n')) return;
      document.removeEventListener('qor-desktop-reply', f);
      resolve(JSON.parse(e.detail.slice(e.detail.indexOf('\n') + 1)));
    });
    document.dispatchEvent(new CustomEvent('qor-desktop-invoke', {detail: JSON.stringify({id, ...call})}));
  });
)JS";

// Gives each test its own home directory, server workspace, desktop and client. Members are
// destroyed in reverse order, so the client goes before the desktop it was started on and the
// directory it was given; keep client_ declared last.
class Bridge : public testing::Test {
 protected:
  // The client on `file`'s run mode, on the page that mode opens.
  bool start(const std::string& file, const std::string& page) {
    // The record must be on disk before the client is created, because the client picks its first
    // page from it.
    write_file(mode_file(), file);
    client_ = std::make_unique<Client>(Client::Options{*desktop_, root_.path()});
    // A client that isn't ready skips the wait and gives false, which the ASSERT_TRUE around each
    // start() turns into the end of that test.
    return client_->ready() &&
           client_->wait_url([&](const std::string& u) { return u == page; }, page);
  }
  fs::path mode_file() const { return home_of(root_.path()) / "desktop-mode.json"; }

  TempDir root_;
  Workspace workspace_;
  std::unique_ptr<Desktop> desktop_ = start_desktop(1280, 800);
  std::unique_ptr<Client> client_;
};

// A server page has the page API, so each call gets as far as the permission check and must be
// turned down there. The error is compared whole, which tells a refusal from "not found" or from a
// complaint about arguments.
TEST_F(Bridge, ServerPageIsRefusedEveryOwnCommandAndEvents) {
  ASSERT_TRUE(start(mode_record("server", workspace_.url()), workspace_.url()));
  const json calls = json::parse(R"([
    ["get_mode", {}], ["get_qor_home", {}], ["set_mode", {"mode": "local"}],
    ["check_update", {}], ["open_external", {"url": "https://example.com/"}],
    ["panel_webview_open", {"url": "https://example.com/", "x": 0, "y": 0, "w": 10, "h": 10}],
    ["panel_webview_bounds", {"x": 0, "y": 0, "w": 10, "h": 10}], ["panel_webview_close", {}],
    ["opener:open_url", {"url": "https://example.com/"}]])");
  const json answers = client_->eval(call_each(calls));
  // Stops here on a short answer list, since the loop below indexes both arrays with the same i.
  ASSERT_EQ(answers.size(), calls.size());
  for (size_t i = 0; i < calls.size(); ++i) {
    const std::string name = calls[i][0];
    EXPECT_EQ(answers[i], json({{"error", "Command " + name + " not allowed by ACL"}})) << name;
  }
  // listen() rejects with a plain string, which the catch hands back as the result. A granted
  // subscription would return 'subscribed' and fail the comparison.
  EXPECT_EQ(client_->eval("try { await window.__QOR__.listen('qor:update-available', () => {}); "
                          "return 'subscribed'; } catch (e) { return e; }"),
            "Command event:subscribe not allowed by ACL");
  // The list above included set_mode with "local". An unchanged record shows that the refusal also
  // kept the command from taking effect, not just that an error came back.
  EXPECT_EQ(read_file(mode_file()), mode_record("server", workspace_.url()));
}

// Command names must match exactly: another case, a trailing space, an extra letter or an embedded
// NUL each make an unknown name. The plain get_mode call comes first to show that this page may
// call it, so the failures after it are due to the names.
TEST_F(Bridge, SettingsPageGetsNotFoundForNamesThatAreNotCommands) {
  ASSERT_TRUE(start(mode_record("local", ""), kSettings));
  const json answers = client_->eval(call_each(json::parse(R"([
    ["get_mode", {}], ["GET_MODE", {}], ["get_mode ", {}], ["get_modes", {}], ["no_such", {}],
    ["get_mode\u0000x", {}], ["nobody:registered", {}],
    ["opener:open_url", {"url": "ftp://example.com/"}], ["event:subscribe", {"event": "x"}]])")));
  EXPECT_EQ(answers, json::parse(R"([
    {"ok": {"mode": "local", "serverUrl": ""}},
    {"error": "Command GET_MODE not found"}, {"error": "Command get_mode  not found"},
    {"error": "Command get_modes not found"}, {"error": "Command no_such not found"},
    {"error": "Command get_mode\u0000x not found"},
    {"error": "Command nobody:registered not found"},
    {"error": "Command opener:open_url not allowed by ACL"},
    {"error": "Command event:subscribe not allowed by ACL"}])"));
}

// The updater's part of the page API as the page finds it, and what each operation answers.
const char* kUpdaterPart = R"JS(
  const api = window.__QOR__, updater = api.updater;
  try { api.updater = null; } catch (e) {}
  try { updater.check = null; } catch (e) {}
  const out = {parts: Object.keys(api), operations: Object.keys(updater),
               fixed: api.updater === updater && typeof updater.check === 'function',
               answers: []};
  for (const name of out.operations) {
    try { out.answers.push({ok: await updater[name]()}); }
    catch (e) { out.answers.push({error: e}); }
  }
  return out;
)JS";

// The script first tries to overwrite the updater and its check function, then calls whatever
// operations it lists. Both kinds of page must give the same result: the functions exist and can't
// be replaced, yet each call is refused. The JavaScript name downloadAndInstall reaches the bridge
// as updater:download_and_install.
TEST_F(Bridge, TheUpdatersOperationsAreThereAndRefusedOnTheClientsPageAndServerPages) {
  ASSERT_TRUE(start(mode_record("local", workspace_.url()), kSettings));
  const json expected = json::parse(R"({
    "parts": ["invoke", "listen", "updater"],
    "operations": ["check", "download", "install", "downloadAndInstall"],
    "fixed": true,
    "answers": [{"error": "Command updater:check not allowed by ACL"},
                {"error": "Command updater:download not allowed by ACL"},
                {"error": "Command updater:install not allowed by ACL"},
                {"error": "Command updater:download_and_install not allowed by ACL"}]})");
  EXPECT_EQ(client_->eval(kUpdaterPart), expected);
  // dump() turns the address into a quoted JavaScript string. The wait that follows is needed
  // because the script returns without waiting for the navigation, and the next eval must run in
  // the new document.
  client_->eval("location.href = " + json(workspace_.url()).dump() + "; return 0;");
  ASSERT_TRUE(client_->wait_url([&](const std::string& u) { return u == workspace_.url(); },
                                workspace_.url()));
  EXPECT_EQ(client_->eval(kUpdaterPart), expected);
}

TEST_F(Bridge, BadInputIsAnsweredWithAnErrorAndTheClientGoesOn) {
  ASSERT_TRUE(start(mode_record("local", ""), kSettings));
  // Promise.all keeps the order of tries, so answers[i] belongs to tries[i] whichever reply comes
  // first. The invoke calls expected to fail catch their own rejection, as a single uncaught one
  // would reject the whole batch and lose the other answers.
  const json answers = client_->eval(std::string(kRaw) + R"JS(
    const big = 'x'.repeat(10 * 1024 * 1024);
    const tries = [
      raw({name: 'get_mode', args: '{not json'}),
      raw({name: 'set_mode', args: '[1, 2]'}),
      raw({name: 'set_mode', args: JSON.stringify({mode: 5})}),
      raw({name: 'set_mode', args: JSON.stringify({serverUrl: 'http://10.1.1.1/'})}),
      raw({name: 5, args: '{}'}),
      raw({name: 'get_mode', args: {}}),
      window.__QOR__.invoke('get_qor_home', {pad: big}).then((v) => ({ok: typeof v})),
      raw({name: 'set_mode', args: big}).then((r) => ({error: r.error.slice(0, 36)})),
      window.__QOR__.invoke('get_\uD800mode', {}).catch((e) => ({error: e})),
      window.__QOR__.invoke('set_mode', {mode: 'local', serverUrl: 'http://\uDC00/'}).catch((e) => ({error: e})),
      window.__QOR__.invoke('get_mode\uD800', {}).catch((e) => ({error: e})),
    ];
    return await Promise.all(tries);
  )JS");
  ASSERT_EQ(answers.size(), 11u) << answers.dump();
  // The first six tries return the relay's reply unchanged, with "ok" set to false on failure. The
  // default of true makes a reply without that key fail too.
  for (size_t i = 0; i < 6; ++i) {
    EXPECT_EQ(answers[i].value("ok", true), false) << i << ": " << answers[i].dump();
  }
  EXPECT_TRUE(
      answers[0]["error"].get<std::string>().starts_with("invalid args for command `get_mode`: "))
      << answers[0];
  // Try 3 sends only serverUrl, so the missing key is named; try 2 below has a mode of the wrong
  // type and shares just the prefix.
  EXPECT_EQ(
      answers[3]["error"],
      "invalid args `mode` for command `set_mode`: command set_mode missing required key mode");
  EXPECT_TRUE(
      answers[2]["error"].get<std::string>().starts_with("invalid args `mode` for command "
                                                         "`set_mode`: "))
      << answers[2];
  EXPECT_EQ(answers[6], json({{"ok", "string"}}));
  // The slice to 36 characters keeps exactly the text up to and including the colon, so the
  // parser's own wording after it doesn't matter.
  EXPECT_EQ(answers[7], json({{"error", "invalid args for command `set_mode`:"}}));
  // Broken UTF-16 reaches native code replaced, never cut short into another name.
  EXPECT_EQ(answers[8]["error"], "Command get_\xEF\xBF\xBDmode not found");
  EXPECT_TRUE(answers[9].contains("error")) << answers[9];
  // Dropping the lone surrogate instead of replacing it would leave "get_mode", a real command
  // that this page may call.
  EXPECT_EQ(answers[10]["error"], "Command get_mode\xEF\xBF\xBD not found");
  EXPECT_EQ(read_file(mode_file()), mode_record("local", ""));
  // Whatever the big or broken values did, the client still answers.
  EXPECT_EQ(client_->eval("return await window.__QOR__.invoke('get_qor_home');"),
            home_of(root_.path()).string());
  EXPECT_TRUE(client_->process().running());
}

// The settings page may call the bridge, but frames inside it must not inherit that. One frame is
// a srcdoc document that also posts a set_mode call itself; the other comes from the workspace
// server.
TEST_F(Bridge, FramesInsideTheSettingsPageCannotReachTheBridge) {
  const std::string stored = mode_record("local", "");
  ASSERT_TRUE(start(stored, kSettings));
  // The message listener is added before the frames are attached, so no report is missed. Load
  // order varies, hence the sort by "from" before the comparison.
  const std::string frame_script = R"JS(
    const seen = [];
    addEventListener('message', (e) => { if (e.data && e.data.from) seen.push(e.data); });
    const same = document.createElement('iframe');
    same.srcdoc = `<script>
      document.dispatchEvent(new CustomEvent('qor-desktop-invoke', {detail: JSON.stringify(
          {id: 1, name: 'set_mode', args: JSON.stringify({mode: 'server', serverUrl: 'http://10.9.9.8/'})})}));
      parent.postMessage({from: 'srcdoc', api: typeof window.__QOR__,
          handler: typeof (window.webkit && window.webkit.messageHandlers)}, '*');
    <\/script>`;
    const other = document.createElement('iframe');
    other.src = )JS" + json(workspace_.url() + "probe").dump() +
                                   R"JS(;
    document.body.append(same, other);
    while (seen.length < 2) await new Promise((r) => setTimeout(r, 20));
    // A call of the page itself, answered after anything the frames could have sent.
    await window.__QOR__.invoke('get_mode');
    return seen.sort((a, b) => a.from.localeCompare(b.from));
  )JS";
  EXPECT_EQ(client_->eval(frame_script), json::parse(R"([
    {"from": "probe", "api": "undefined", "handler": "undefined"},
    {"from": "srcdoc", "api": "undefined", "handler": "undefined"}])"));
  EXPECT_EQ(read_file(mode_file()), stored);
}

// Calls posted by a server page as the window goes to the settings page (the user pressed the
// settings key) must never be taken for calls of the settings page, whichever process or moment
// they arrive in.
TEST_F(Bridge, CallsOfADocumentBeingLeftAreRefused) {
  const std::string stored = mode_record("server", workspace_.url());
  ASSERT_TRUE(start(stored, workspace_.url()));
  // The race falls out differently each time, so it is repeated; each round ends back on the
  // server page, where the next burst has to start.
  for (int round = 0; round < 8; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    // The calls go on while the key reaches the window, so they meet the navigation at different
    // stages.
    client_->eval(R"JS(
      // Until the document is gone.
      const burst = () => {
        for (let i = 0; i < 5; i++) {
          window.__QOR__.invoke('set_mode', {mode: 'local', serverUrl: 'http://10.6.6.6/'}).then(
              () => navigator.sendBeacon('/report', 'passed'),
              (e) => navigator.sendBeacon('/report', String(e)));
        }
        setTimeout(burst, 2);
      };
      burst();
      return 0;
    )JS");
    // The eval above returns at once while its timer keeps posting calls, so the key press lands
    // in the middle of the burst.
    client_->press({"ctrl+comma"});
    ASSERT_TRUE(client_->wait_url([](const std::string& u) { return u == kSettings; }, kSettings));
    client_->eval("location.href = " + json(workspace_.url()).dump() + "; return 0;");
    ASSERT_TRUE(client_->wait_url([&](const std::string& u) { return u == workspace_.url(); },
                                  workspace_.url()));
  }
  EXPECT_EQ(read_file(mode_file()), stored);
  // Beacons are used because the browser still delivers them after their document is gone. A call
  // that succeeded would report 'passed'; calls whose answer came too late to run a handler leave
  // no report, so the number of reports isn't checked.
  for (const auto& report : workspace_.reports()) {
    EXPECT_EQ(report, "Command set_mode not allowed by ACL");
  }
}

}  // namespace
}  // namespace qor::test
