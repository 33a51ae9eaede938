// The workspace's notifications as the desktop's own: a stand-in notification service owns
// org.freedesktop.Notifications on a session bus of the test's own, and records what reaches it.
// Every case runs twice: with the engine's own Notification interface, and with the client's, which
// takes the place of the engine's where the backend answers the pages' notifications itself (the
// Mac; the test build hands it to this engine too, on the same service).
#include <gio/gio.h>
#include <gtest/gtest.h>

#include <future>
#include <mutex>

#include "client.h"

namespace qor::test {
namespace {

// GDBus checks incoming calls against this description before it hands them on, so answer() gets
// arguments of the declared types and can unpack them without checks of its own. A method added to
// answer() must be declared here too.
constexpr const char* kInterface = R"(<node>
  <interface name="org.freedesktop.Notifications">
    <method name="GetCapabilities"><arg type="as" direction="out"/></method>
    <method name="GetServerInformation">
      <arg type="s" direction="out"/><arg type="s" direction="out"/>
      <arg type="s" direction="out"/><arg type="s" direction="out"/>
    </method>
    <method name="Notify">
      <arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/>
      <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="as" direction="in"/>
      <arg type="a{sv}" direction="in"/><arg type="i" direction="in"/>
      <arg type="u" direction="out"/>
    </method>
    <method name="CloseNotification"><arg type="u" direction="in"/></method>
    <signal name="ActionInvoked"><arg type="u"/><arg type="s"/></signal>
    <signal name="NotificationClosed"><arg type="u"/><arg type="u"/></signal>
  </interface>
</node>)";

// One Notify call as it arrived. `id` is the number the service answered with; `replaces` is the
// one the caller asked to replace, 0 for none. `actions` is flat, as on the bus: key, label, key,
// label.
struct Shown {
  guint32 id = 0;
  guint32 replaces = 0;
  std::string app, title, body;
  std::vector<std::string> actions;
};

// A private session bus and a notification service on it, served on a thread of its own.
class NotificationService {
 public:
  // Returns once serve() has reported, so a client started afterwards finds the name already
  // owned. The daemon has to come first: its printed address is what the service thread connects
  // to.
  explicit NotificationService(const fs::path& dir)
      : bus_("dbus-daemon",
             {"--session", "--nofork", "--print-address=1",
              "--address=unix:path=" + (dir / "bus").string()},
             {}) {
    // The newline shows that the address is complete; before it, the output could hold half a
    // line.
    EXPECT_TRUE(bus_.wait_output("\n"));
    address_ = bus_.out().substr(0, bus_.out().find('\n'));
    // serve() gets a reference to this local promise, so the constructor has to wait for the
    // answer before it returns.
    std::promise<bool> started;
    auto ready = started.get_future();
    thread_ = std::thread([this, &started] { serve(started); });
    // The wait also makes loop_ and connection_, written on the service thread, visible to this
    // one. A failure is recorded and construction goes on; the loop exists either way, so the
    // destructor can still end the thread.
    EXPECT_TRUE(ready.get()) << "the stand-in service did not start on " << address_;
  }
  ~NotificationService() {
    // The loop runs until it is told to quit, so a join without the quit would wait forever.
    // Joining here, before the members go, lets serve() release its connection before bus_ is
    // destroyed.
    if (loop_) {
      g_main_loop_quit(loop_);
      thread_.join();
    }
  }

  const std::string& address() const { return address_; }
  std::vector<Shown> shown() {
    // The copy is made under the lock, so a test can walk it while the service thread goes on
    // appending.
    std::lock_guard lock(mutex_);
    return shown_;
  }
  std::vector<guint32> closed() {
    std::lock_guard lock(mutex_);
    return closed_;
  }
  // The person clicks the notification.
  void click(guint32 id) {
    // Sent from the test's thread, with no destination, so it is broadcast on the bus. "default"
    // is the key of the action the client is expected to offer first.
    g_dbus_connection_emit_signal(connection_, nullptr, "/org/freedesktop/Notifications",
                                  "org.freedesktop.Notifications", "ActionInvoked",
                                  g_variant_new("(us)", id, "default"), nullptr);
  }
  // The person dismisses it.
  void dismiss(guint32 id) {
    // Reason 2 is the notification specification's "dismissed by the user".
    g_dbus_connection_emit_signal(connection_, nullptr, "/org/freedesktop/Notifications",
                                  "org.freedesktop.Notifications", "NotificationClosed",
                                  g_variant_new("(uu)", id, 2u), nullptr);
  }

 private:
  // The service thread from start to end: connect, register the object, take the name, report
  // through `started`, then serve calls until the destructor quits the loop.
  void serve(std::promise<bool>& started) {
    GMainContext* context = g_main_context_new();
    // Must come before the registration: GDBus delivers an object's calls to the context that was
    // the thread's default when it was registered. Otherwise they would go to the global context,
    // which this loop does not run.
    g_main_context_push_thread_default(context);
    // Made before anything that can fail, because the destructor joins the thread only when there
    // is a loop.
    loop_ = g_main_loop_new(context, FALSE);
    // The message-bus flag makes GDBus introduce itself to the daemon, which it must do before it
    // may ask for a name. Failure gives null, and the steps below check for it.
    connection_ = g_dbus_connection_new_for_address_sync(
        address_.c_str(),
        GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                             G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kInterface, nullptr);
    // The function captures nothing, as a C callback requires; the service arrives as `self`, from
    // the `this` given at registration. The interface has no properties, so their two handlers
    // stay null.
    static const GDBusInterfaceVTable vtable = {
        +[](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
            GVariant* args, GDBusMethodInvocation* call,
            gpointer self) { static_cast<NotificationService*>(self)->answer(method, args, call); },
        nullptr,
        nullptr,
        {}};
    // The object is registered before the name is requested, so whoever finds the name finds the
    // object behind it. A null connection skips the registration, and 0 means it failed.
    bool ok = connection_ && g_dbus_connection_register_object(
                                 connection_, "/org/freedesktop/Notifications", node->interfaces[0],
                                 &vtable, this, nullptr, nullptr) != 0;
    if (ok) {
      // Flag 4 asks the bus not to queue the request: if the name were taken, the reply would be
      // something other than 1 and the start would fail at once.
      GVariant* owned = g_dbus_connection_call_sync(
          connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
          "RequestName", g_variant_new("(su)", "org.freedesktop.Notifications", 4u),
          G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
      guint32 reply = 0;
      if (owned) {
        g_variant_get(owned, "(u)", &reply);
        g_variant_unref(owned);
      }
      ok = reply == 1;  // the primary owner
    }
    g_dbus_node_info_unref(node);
    // Reported on failure too, or the constructor would wait forever. Calls that arrive before the
    // loop runs wait in the context.
    started.set_value(ok);
    g_main_loop_run(loop_);
    if (connection_) g_object_unref(connection_);
    g_main_loop_unref(loop_);
    g_main_context_pop_thread_default(context);
    g_main_context_unref(context);
  }

  // Runs on the service thread, out of the loop in serve(). The lock covers the two lists that the
  // test's thread reads. Each declared method needs a branch that replies, or its caller waits
  // until the call times out.
  void answer(std::string_view method, GVariant* args, GDBusMethodInvocation* call) {
    std::lock_guard lock(mutex_);
    if (method == "GetCapabilities") {
      // Markup is not among the capabilities, so a client should send the body as plain text; the
      // first test checks this with `<b>`.
      const char* caps[] = {"actions", "body", nullptr};
      g_dbus_method_invocation_return_value(call, g_variant_new("(^as)", caps));
    } else if (method == "GetServerInformation") {
      g_dbus_method_invocation_return_value(
          call, g_variant_new("(ssss)", "stand-in", "test", "1", "1.2"));
    } else if (method == "Notify") {
      Shown s;
      const gchar *app = nullptr, *icon = nullptr, *title = nullptr, *body = nullptr;
      GVariantIter* actions = nullptr;
      // The `&s` strings still belong to `args`, hence the copies into Shown below. The nulls skip
      // the hints and the timeout.
      g_variant_get(args, "(&su&s&s&sas@a{sv}i)", &app, &s.replaces, &icon, &title, &body, &actions,
                    nullptr, nullptr);
      s.app = app, s.title = title, s.body = body;
      for (const gchar* a = nullptr; g_variant_iter_loop(actions, "&s", &a);)
        s.actions.push_back(a);
      g_variant_iter_free(actions);
      // Two new notifications get 1 and 2; one that replaces 1 gets 1 again and leaves the counter
      // alone. Either way the call adds an entry to shown_, so the list counts calls, not what is
      // on screen.
      s.id = s.replaces ? s.replaces : ++last_id_;
      // Answered before the test can see it: a click or dismissal it then sends follows the
      // answer on the bus, as it would on a desktop.
      g_dbus_method_invocation_return_value(call, g_variant_new("(u)", s.id));
      shown_.push_back(s);
    } else if (method == "CloseNotification") {
      guint32 id = 0;
      g_variant_get(args, "(u)", &id);
      // Recorded whether or not the id was ever given out. No NotificationClosed signal follows,
      // so a page's close event after this comes from the client itself.
      closed_.push_back(id);
      g_dbus_method_invocation_return_value(call, nullptr);
    }
  }

  Process bus_;
  std::string address_;
  std::thread thread_;
  GMainLoop* loop_ = nullptr;
  GDBusConnection* connection_ = nullptr;
  std::mutex mutex_;
  std::vector<Shown> shown_;
  std::vector<guint32> closed_;
  // Raised before use, so the first id is 1; 0 is kept for "replaces nothing".
  guint32 last_id_ = 0;
};

// Whether the pages get the client's interface instead of the engine's.
class Notifications : public testing::TestWithParam<bool> {
 protected:
  Notifications()
      : pages_(
            html_pages({{"/", "<!doctype html><title>workspace</title><body>workspace</body>"},
                        {"/other", "<!doctype html><title>other</title><body>other</body>"},
                        {"/sandboxed", "<!doctype html><title>boxed</title><body>boxed</body>"}})),
        service_(root_.path()) {
    auto boxed = html_pages({{"/sandboxed", "<!doctype html><body>boxed</body>"}}).at("/sandboxed");
    // Its origin is opaque, whatever its address says.
    boxed.headers["Content-Security-Policy"] = "sandbox allow-scripts";
    pages_.answer("/sandboxed", boxed);
  }

  // The client on the test's page at `path`, which the build grants when `granted`.
  void start(bool granted, const std::string& path = "/") {
    write_file(home_of(root_.path()) / "desktop-mode.json",
               mode_record("server", pages_.url(path)));
    std::map<std::string, std::string> env = {{"DBUS_SESSION_BUS_ADDRESS", service_.address()}};
    if (granted) env["QOR_TEST_ACCESS_GRANTS"] = pages_.url("");
    if (GetParam()) env["QOR_TEST_PAGE_NOTIFICATIONS"] = "1";
    client_ =
        std::make_unique<Client>(Client::Options{*desktop_, root_.path(), QOR_DESKTOP_BIN, env});
    ASSERT_TRUE(client_->ready());
    ASSERT_TRUE(client_->wait_url([&](const std::string& u) { return u == pages_.url(path); },
                                  "the workspace"));
    ASSERT_TRUE(client_->wait_js("document.readyState === 'complete'", "the workspace loaded"));
    // An engine's own function prints as `[native code]`, a scripted one prints its source.
    // Without this check both runs could pass on the same interface.
    ASSERT_EQ(client_->eval("return String(Notification).includes('[native code]');"), !GetParam())
        << "the pages have the wrong interface";
  }
  // The notifications the service has been asked to show, once there are `n`.
  std::vector<Shown> shown(size_t n) {
    std::vector<Shown> all;
    // The result of the wait is dropped and whatever has arrived is returned, fewer than `n` or
    // more. Callers therefore assert the size before they index.
    wait_until(
        [&] {
          all = service_.shown();
          return all.size() >= n;
        },
        std::to_string(n) + " notifications shown");
    return all;
  }
  bool closes(guint32 id) {
    // The list is not cleared between steps, so a close from earlier in the test counts as well.
    return wait_until(
        [&] {
          const auto closed = service_.closed();
          return std::find(closed.begin(), closed.end(), id) != closed.end();
        },
        "notification " + std::to_string(id) + " closed on the desktop");
  }

  // The order matters: the service puts its socket in root_, and the client, declared last, is
  // destroyed first, while its desktop, pages and bus are still there.
  TempDir root_;
  std::unique_ptr<Desktop> desktop_ = start_desktop(1280, 800);
  HttpServer pages_;
  NotificationService service_;
  std::unique_ptr<Client> client_;
};

TEST_P(Notifications, AGrantedWorkspaceNotifiesAndHearsTheClick) {
  start(true);
  EXPECT_EQ(client_->eval("return await Notification.requestPermission();"), "granted");
  // The old form, with a callback.
  EXPECT_EQ(client_->eval("return await new Promise((r) => Notification.requestPermission(r));"),
            "granted");
  // `heard` keeps the order of events. onclick is set before the listener is added, so one click
  // must give 'click,listener'.
  client_->eval(
      "window.heard = [];\n"
      "window.first = new Notification('新消息', {body: '小王: <b>明天</b> 见', tag: 'chat',\n"
      "                                           icon: 'avatar.png'});\n"
      "first.onclick = () => heard.push('click');\n"
      "first.onclose = () => heard.push('close');\n"
      "first.addEventListener('click', (e) => heard.push(e.target === first ? 'listener' : '?'));\n"
      "return 0;");
  // `title` is read-only, so the assignment changes nothing, and the relative icon reads back
  // resolved against the page's address.
  EXPECT_EQ(client_->eval("first.title = 'changed';\n"
                          "return [first.title, first.body, first.tag, first.icon];"),
            json::array({"新消息", "小王: <b>明天</b> 见", "chat", pages_.url("/avatar.png")}));
  auto all = shown(1);
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all[0].title, "新消息");
  EXPECT_EQ(all[0].body, "小王: <b>明天</b> 见");  // as text: this service reads no markup
  EXPECT_EQ(all[0].app, "Tessaloom 小橼");
  EXPECT_EQ(all[0].actions.at(0), "default");

  service_.click(all[0].id);
  EXPECT_TRUE(client_->wait_js("heard.join() === 'click,listener'", "the page's click event"));

  // The same tag replaces it: the first one leaves the desktop, and its page hears so.
  client_->eval("window.second = new Notification('又一条', {tag: 'chat'}); return 0;");
  // Two calls in total: the list still holds the first notification, and the replacement is
  // all[1].
  all = shown(2);
  ASSERT_EQ(all.size(), 2u);
  EXPECT_TRUE(closes(all[0].id));
  EXPECT_TRUE(
      client_->wait_js("heard.join() === 'click,listener,close'", "the replaced one's close"));

  // close() takes it off the desktop.
  client_->eval("second.close(); return 0;");
  EXPECT_TRUE(closes(all[1].id));

  // Dismissed on the desktop, the page hears that it closed.
  client_->eval(
      "window.third = new Notification('第三条');\n"
      "third.onclose = () => heard.push('dismissed');\n"
      "return 0;");
  all = shown(3);
  ASSERT_EQ(all.size(), 3u);
  service_.dismiss(all[2].id);
  EXPECT_TRUE(client_->wait_js("heard.includes('dismissed')", "the dismissed one's close"));

  // A notification of a document that is gone goes with it.
  client_->eval("window.fourth = new Notification('第四条'); return 0;");
  all = shown(4);
  ASSERT_EQ(all.size(), 4u);
  client_->eval("location.href = '/other'; return 0;");
  EXPECT_TRUE(closes(all[3].id));
}

TEST_P(Notifications, AnUngrantedWorkspaceIsRefused) {
  start(false);
  EXPECT_EQ(client_->eval("return await Notification.requestPermission();"), "denied");
  EXPECT_EQ(client_->eval("return Notification.permission;"), "denied");
  client_->eval(
      "window.failed = false;\n"
      "new Notification('不该出现').onerror = () => { failed = true; };\n"
      "return 0;");
  EXPECT_TRUE(client_->wait_js("failed", "the refused notification's error"));
  // Means something only after the wait above: once the page has its error the refusal is decided,
  // whereas an empty list any earlier could just be early.
  EXPECT_TRUE(service_.shown().empty());
}

TEST_P(Notifications, ASandboxedDocumentAtAGrantedAddressIsRefused) {
  start(true, "/sandboxed");
  // An opaque origin reads as the string "null"; this proves the sandbox header took effect before
  // the refusal is tested.
  ASSERT_EQ(client_->eval("return self.origin;"), "null");
  EXPECT_EQ(client_->eval("return await Notification.requestPermission();"), "denied");
  client_->eval("new Notification('不该出现'); return 0;");
  // The granted workspace's notification, made after it, is the first the service sees.
  client_->eval("location.href = '/'; return 0;");
  ASSERT_TRUE(client_->wait_url([&](const std::string& u) { return u == pages_.url("/"); },
                                "the workspace"));
  ASSERT_TRUE(client_->wait_js("document.readyState === 'complete'", "the workspace loaded"));
  EXPECT_EQ(client_->eval("return await Notification.requestPermission();"), "granted");
  client_->eval("new Notification('工作区'); return 0;");
  const auto all = shown(1);
  ASSERT_FALSE(all.empty());
  // Had the sandboxed page's notification got through, it would stand here with its own title.
  EXPECT_EQ(all[0].title, "工作区");
}

// What a desktop can show: titles of a few hundred characters, bodies of a few KiB, a few dozen
// notifications at a time.
constexpr std::size_t kTitleBytes = 1024;
constexpr std::size_t kBodyBytes = 8192;
// Bounds the whole test's list, the huge notification included.
constexpr std::size_t kAFewDozen = 36;

TEST_P(Notifications, AHugeOneAndAFloodReachTheDesktopBoundedAndThePageHearsBack) {
  start(true);
  // The title is 7,340,032 characters of three bytes each, about 22 MB in UTF-8; the body is
  // 20,971,520 bytes.
  client_->eval(
      "window.huge = new Notification('新'.repeat(7 << 20), {body: 'x'.repeat(20 << 20)});\n"
      "return 0;");
  auto all = shown(1);
  ASSERT_EQ(all.size(), 1u);
  EXPECT_LE(all[0].title.size(), kTitleBytes);
  // 300 bytes are 100 of these characters: the title is to be shortened, not dropped. The upper
  // limit leaves room for 341 whole ones.
  EXPECT_GE(all[0].title.size(), 300u);
  EXPECT_TRUE(all[0].title.starts_with("新新新")) << all[0].title.substr(0, 30);
  EXPECT_LE(all[0].body.size(), kBodyBytes);
  EXPECT_TRUE(all[0].body.starts_with("xxx"));
  // The page keeps what it made.
  EXPECT_EQ(client_->eval("return [huge.title.length, huge.body.length];"),
            json::array({7 << 20, 20 << 20}));

  // Each notification counts once, whichever event comes first. One that is shown and later closed
  // would otherwise count twice and upset the exact total of 5000.
  client_->eval(
      "window.answered = 0;\n"
      "for (let i = 0; i < 5000; i++) {\n"
      "  const n = new Notification('第 ' + i + ' 条');\n"
      "  let heard = false;\n"
      "  const hear = () => { if (!heard) { heard = true; ++answered; } };\n"
      "  n.onshow = hear; n.onerror = hear; n.onclose = hear;\n"
      "}\n"
      "return 0;");
  EXPECT_TRUE(client_->wait_js("answered === 5000", "an answer to each of the flood"));
  all = service_.shown();
  // The huge one and at least one from the flood.
  EXPECT_GE(all.size(), 2u);
  EXPECT_LE(all.size(), kAFewDozen);
  const std::string out = client_->process().out();
  const std::string dropped = "[qor-desktop] 通知过多，多余的未显示: " + pages_.url("") + "\n";
  EXPECT_NE(out.find(dropped), std::string::npos) << out;
  // The first and the last occurrence are the same, so the line was logged once for the whole
  // flood.
  EXPECT_EQ(out.find(dropped), out.rfind(dropped)) << "logged more than once";
}

TEST_P(Notifications, WhatIsShownLeavesWithTheClient) {
  start(true);
  client_->eval("new Notification('稍后再看'); return 0;");
  const auto all = shown(1);
  ASSERT_EQ(all.size(), 1u);
  // Nothing on the page closes the notification, so the close awaited next has to come from the
  // client as it quits.
  client_->press_closing("ctrl+q");
  EXPECT_TRUE(closes(all[0].id));
  EXPECT_EQ(client_->process().wait_exit(), 0);
}

// Bool() gives false and true, so each test above runs once with the engine's interface and once
// with the client's.
INSTANTIATE_TEST_SUITE_P(Interfaces, Notifications, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& info) {
                           return info.param ? "TheClients" : "TheEngines";
                         });

}  // namespace
}  // namespace qor::test
