// The log file as support gets it: every line of standard output, with the time in front, in the
// system's place for logs; a folder that cannot be written costs one line and nothing else; the
// settings page's button shows the folder.
#include <gtest/gtest.h>
#include <unistd.h>

#include <regex>
#include <sstream>

#include "client.h"

namespace qor::test {
namespace {

const std::string kSettings = "qor://localhost/index.html";
const char* kBooted = "document.getElementById('home').textContent !== '…'";
const std::regex kStamped(R"((\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} [+-]\d{4}) (.*))");

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The client on its settings page.
std::unique_ptr<Client> start(Desktop& desktop, const TempDir& root) {
  write_file(home_of(root.path()) / "desktop-mode.json", mode_record("local", ""));
  auto client = std::make_unique<Client>(Client::Options{desktop, root.path()});
  if (!client->ready() ||
      !client->wait_url([](const std::string& u) { return u == kSettings; }, kSettings) ||
      !client->wait_js(kBooted, "the settings page to boot")) {
    return nullptr;
  }
  return client;
}

TEST(Log, HoldsEveryLineOfStandardOutputWithTheTimeInFront) {
  TempDir root;
  const auto desktop = start_desktop(1280, 800);
  const auto client = start(*desktop, root);
  ASSERT_TRUE(client);
  // The start-up line, the window's size: there is always one.
  ASSERT_TRUE(client->process().wait_output("[qor-desktop] 屏幕 1280x800 → 窗口 "));

  const fs::path file = log_folder_of(root.path()) / "qor-desktop.log";
  // The file is written just after standard output; wait for the two to agree.
  std::vector<std::string> out, logged;
  std::vector<std::string> stamps;
  const bool agree = wait_until(
      [&] {
        out = lines_of(client->process().out());
        logged.clear();
        stamps.clear();
        for (const std::string& line : lines_of(read_file(file))) {
          std::smatch m;
          if (!std::regex_match(line, m, kStamped)) return false;
          stamps.push_back(m[1]);
          logged.push_back(m[2]);
        }
        return logged.size() == out.size() + 1 &&
               std::equal(out.begin(), out.end(), logged.begin() + 1);
      },
      "the file to hold standard output's lines");
  EXPECT_TRUE(agree) << "stdout:\n" << client->process().out() << "file:\n" << read_file(file);
  ASSERT_FALSE(logged.empty());
  // First the file's own line: which run, which version.
  EXPECT_TRUE(std::regex_match(logged.front(),
                               std::regex(R"(\[qor-desktop\] 启动 Tessaloom 小橼 \S+ \(pid )" +
                                          std::to_string(client->process().pid()) + R"(\))")))
      << logged.front();
  // Standard output as it always was: the client's own lines, no time, no word of the file.
  for (const std::string& line : out) {
    EXPECT_TRUE(line.starts_with("[qor-desktop] ")) << line;
    EXPECT_EQ(line.find("日志文件"), std::string::npos) << line;
  }
  EXPECT_TRUE(std::is_sorted(stamps.begin(), stamps.end()));
  EXPECT_EQ(client->process().err(), "");
}

// How a folder can refuse the file. Permissions do not bind root, so only a file standing where a
// folder must be refuses it there.
enum class Refusal { ReadOnly, FileInTheWay };

class UnwritableLogFolder : public testing::TestWithParam<Refusal> {};

TEST_P(UnwritableLogFolder, CostsOneLineAndTheButtonSaysWhy) {
  TempDir root;
  const fs::path folder = log_folder_of(root.path());
  std::string why;
  if (GetParam() == Refusal::ReadOnly) {
    if (::geteuid() == 0) GTEST_SKIP() << "root writes into a read-only folder";
    fs::create_directories(folder);
    fs::permissions(folder, fs::perms::owner_read | fs::perms::owner_exec);
    why = "Permission denied (os error 13)";
  } else {
    write_file(folder.parent_path(), "");
    why = "Not a directory (os error 20)";
  }
  const auto desktop = start_desktop(1280, 800);
  const auto client = start(*desktop, root);
  ASSERT_TRUE(client);
  ASSERT_TRUE(client->process().wait_output("[qor-desktop] 屏幕 1280x800 → 窗口 "));
  const std::string off = "[qor-desktop] 日志文件已关闭 (" + why + "): " + folder.string();
  const auto out = lines_of(client->process().out());
  EXPECT_EQ(std::count(out.begin(), out.end(), off), 1) << client->process().out();
  EXPECT_EQ(std::count_if(out.begin(), out.end(),
                          [](const std::string& l) { return l.find("日志文件") != l.npos; }),
            1);
  EXPECT_EQ(client->process().err(), "");

  // A folder that is there opens (what is in it can be read); one that is not, the button says
  // so rather than start an opener that can only fail.
  client->click("#open-logs");
  const fs::path opened = root.path() / "opener-bin/xdg-open.log";
  if (GetParam() == Refusal::ReadOnly) {
    EXPECT_TRUE(wait_until([&] { return read_file(opened) == folder.string() + "\n"; },
                           "the folder opened"));
  } else {
    const std::string said = "日志文件夹不存在: " + folder.string();
    EXPECT_TRUE(client->wait_js(
        "document.getElementById('logs-status').textContent === " + json(said).dump(),
        "the button's error"));
    EXPECT_FALSE(fs::exists(opened));
  }
  EXPECT_TRUE(client->process().running());
}

INSTANTIATE_TEST_SUITE_P(Refusals, UnwritableLogFolder,
                         testing::Values(Refusal::ReadOnly, Refusal::FileInTheWay),
                         [](const auto& info) {
                           return info.param == Refusal::ReadOnly ? "ReadOnly" : "FileInTheWay";
                         });

TEST(Log, TheSettingsPagesButtonShowsTheFolder) {
  TempDir root;
  const auto desktop = start_desktop(1280, 800);
  const auto client = start(*desktop, root);
  ASSERT_TRUE(client);
  EXPECT_EQ(client->eval("return document.getElementById('open-logs').textContent;"),
            "打开日志文件夹");
  client->click("#open-logs");
  const fs::path opened = root.path() / "opener-bin/xdg-open.log";
  const std::string folder = log_folder_of(root.path()).string();
  ASSERT_TRUE(wait_until([&] { return read_file(opened) == folder + "\n"; }, "the folder opened"))
      << read_file(opened);
  EXPECT_EQ(client->eval("return document.getElementById('logs-status').className;"), "hint");
}

}  // namespace
}  // namespace qor::test
