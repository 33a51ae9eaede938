// What the failure page says failed and how long the client keeps trying by itself: the
// workspace's own server for good, another site a few times, then the person decides.
#include <gtest/gtest.h>

#include "fake_shell.h"
#include "shell/failure.h"

namespace qor::shell {
namespace {

using test::FakeShell;

const std::string kWorkspace = "http://127.0.0.1:5999/app/";
const std::string kFailure = "qor://localhost/failed.html";

TEST(FailurePolicy, TheCauseAndTheSiteDecideTheHeadingAndTheTries) {
  const struct {
    const char* name;
    LoadError::Kind kind;
    std::string url;
    std::optional<std::string> workspace;
    std::string heading;
    std::optional<int> tries;
  } cases[] = {
      {"the workspace refuses", LoadError::Refused, kWorkspace, kWorkspace,
       "无法连接到工作区服务器", std::nullopt},
      {"another page of its server", LoadError::TimedOut, "http://127.0.0.1:5999/docs/7?x=1",
       kWorkspace, "无法连接到工作区服务器", std::nullopt},
      {"its proxy's 503", LoadError::Http, "http://127.0.0.1:5999/", kWorkspace,
       "无法连接到工作区服务器", std::nullopt},
      {"a TLS failure", LoadError::Tls, kWorkspace, kWorkspace, "无法连接到工作区服务器",
       std::nullopt},
      {"another port of the same host", LoadError::Refused, "http://127.0.0.1:6000/", kWorkspace,
       "无法打开 127.0.0.1:6000", 3},
      {"the same host over https", LoadError::Refused, "https://127.0.0.1:5999/", kWorkspace,
       "无法打开 127.0.0.1:5999", 3},
      {"a look-alike host", LoadError::NameNotFound, "http://127.0.0.1.example.com:5999/",
       kWorkspace, "无法打开 127.0.0.1.example.com:5999", 3},
      {"a site with an international name", LoadError::NameNotFound,
       "https://xn--fiqs8s.xn--0zwm56d/a", kWorkspace, "无法打开 中国.测试", 3},
      {"no workspace stored", LoadError::Refused, kWorkspace, std::nullopt,
       "无法打开 127.0.0.1:5999", 3},
      {"a page that keeps crashing, even the workspace's", LoadError::Crashed, kWorkspace,
       kWorkspace, "此页面反复出错", 3},
      {"what the web view cannot show is not tried again", LoadError::CannotShow,
       "mailto:a@example.com", kWorkspace, "无法打开 mailto:a@example.com", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(failure_policy(c.kind, c.url, c.workspace), (FailurePolicy{c.heading, c.tries}));
  }
}

// The failure page's view of the failure, once it is shown.
json told(FakeShell& shell) {
  if (shell->views().at("main").url != kFailure) shell.commit("main", kFailure);
  std::string reply;
  shell->message("main", shell->views().at("main").token, std::string("load_failure"),
                 std::string(), "qor://localhost", [&](std::string text) { reply = text; });
  return json::parse(reply)["value"];
}

TEST(FailurePolicy, ALinkToAnotherSiteIsTriedAFewTimesThenWaitsForThePerson) {
  const std::string other = "http://127.0.0.1:6000/";
  ShellOptions options;
  options.workspace = [&] { return std::optional<std::string>(kWorkspace); };
  FakeShell shell(options);
  auto& native = shell.backend();
  testing::internal::CaptureStdout();
  ASSERT_TRUE(shell.create_window({"main", "T", kWorkspace, {}, {}, {}}).ok());
  shell.commit("main", kWorkspace);
  // A plain link from the workspace, to a site that is away.
  const auto fail = [&] {
    shell->load_started("main", other);
    EXPECT_TRUE(shell->load_failed("main", other, {LoadError::Refused, "refused"}));
  };
  fail();
  native.behind = kWorkspace;  // the failure page is loaded over the workspace's page
  json f = told(shell);
  EXPECT_EQ(f["heading"], "无法打开 127.0.0.1:6000");
  EXPECT_EQ(f["workspace"], false);
  EXPECT_EQ(f["back"], true);
  EXPECT_EQ(f["tries"], 1);
  EXPECT_EQ(f["stopped"], false);
  // Two retries, then none: the card says so, with the count of the tries made.
  for (int tries = 2; tries <= 3; ++tries) {
    ASSERT_TRUE(native.fire_next_timer());
    EXPECT_EQ(native.navigations.back().second, other);
    EXPECT_EQ(told(shell)["tries"], tries);
    EXPECT_EQ(told(shell)["retrying"], true);
    fail();
  }
  EXPECT_TRUE(native.timers.empty());
  f = told(shell);
  EXPECT_EQ(f["tries"], 3);
  EXPECT_EQ(f["stopped"], true);
  EXPECT_EQ(f["retrying"], false);
  // A network that comes back is no person: it waits on.
  const auto loads = native.navigations.size();
  shell->network_changed(true);
  EXPECT_EQ(native.navigations.size(), loads);
  // The person's retry is one more try, after which it waits again.
  told(shell);
  shell->message("main", shell->views().at("main").token, std::string("retry_load"), std::string(),
                 "qor://localhost", [](std::string) {});
  EXPECT_EQ(native.navigations.back().second, other);
  fail();
  EXPECT_TRUE(native.timers.empty());
  EXPECT_EQ(told(shell)["tries"], 4);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("[qor-desktop] 加载失败（无法打开 127.0.0.1:6000）: http://127.0.0.1:6000/ "
                     "(refused: refused)\n"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("[qor-desktop] 不再自动重试（已尝试 3 次）: http://127.0.0.1:6000/\n"),
            std::string::npos)
      << out;
}

}  // namespace
}  // namespace qor::shell
