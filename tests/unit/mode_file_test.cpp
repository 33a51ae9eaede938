#include "mode/mode_file.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>
#include <filesystem>
#include <random>

#include "files.h"
#include "mode/home.h"

namespace qor::mode {
namespace {

constexpr std::string_view kDefaultUrl = "http://10.1.2.3";

TEST(ModeFile, AcceptedAndRefusedForms) {
  using O = std::optional<ModeConfig>;
  struct Case {
    std::string text;
    O expected;
  } cases[] = {
      {R"({"mode":"local","serverUrl":"http://a"})", ModeConfig{"local", "http://a"}},
      {" \n\t{\"serverUrl\": \"\", \"mode\": \"x\"}\r\n ", ModeConfig{"x", ""}},
      {R"({"mode":"local","serverUrl":"u","comment":{"deep":[1,2,{"a":null}]},"comment":1})",
       ModeConfig{"local", "u"}},
      {R"(["local","http://b"])", ModeConfig{"local", "http://b"}},
      {R"({"mode":"Server","serverUrl":"小橼 \u0001"})", ModeConfig{"Server", "小橼 \x01"}},
      {R"({"mode":"local"})", O{}},
      {R"({"mode":"local","serverUrl":null})", O{}},
      {R"({"mode":"local","serverUrl":"a","mode":"server"})", O{}},
      {R"({"mode":"local","serverUrl":"a","serverUrl":"a"})", O{}},
      {R"({"mode":1,"serverUrl":"a"})", O{}},
      {R"({"mode":["local"],"serverUrl":"a"})", O{}},
      {R"({"mode":{},"serverUrl":"a"})", O{}},
      {R"(["local"])", O{}},
      {R"(["local","a","b"])", O{}},
      {R"(["local",["a"]])", O{}},
      {R"(["local",null])", O{}},
      {R"({"mode":"local","serverUrl":"a"} x)", O{}},
      {R"({"mode":"local","serverUrl":"a"}{})", O{}},
      {"\xEF\xBB\xBF{\"mode\":\"local\",\"serverUrl\":\"a\"}", O{}},
      {"{\"mode\":\"lo\xFF\",\"serverUrl\":\"a\"}", O{}},
      {"\"local\"", O{}},
      {"null", O{}},
      {"", O{}},
      {"{\"mode\":\"local\",\"serverUrl\":\"a\"", O{}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse_config(c.text), c.expected) << c.text;
  }
}

TEST(ModeFile, HostileContentGivesDefaultRecord) {
  std::mt19937 rng(7);
  for (int i = 0; i < 2000; ++i) {
    std::string bytes(rng() % 64, '\0');
    for (auto& b : bytes) b = static_cast<char>(rng());
    (void)parse_config(bytes);  // anything but a crash
  }
  const std::string deep =
      "{\"mode\":\"local\",\"serverUrl\":\"a\",\"x\":" + std::string(200000, '[') +
      std::string(200000, ']') + "}";
  EXPECT_EQ(parse_config(deep), (ModeConfig{"local", "a"}));
  EXPECT_EQ(parse_config(std::string(200000, '[')), std::nullopt);
  const std::string big = "[\"local\",\"" + std::string(8 << 20, 'u') + "\"]";
  EXPECT_EQ(parse_config(big)->server_url.size(), 8u << 20);
}

TEST(ModeFile, LoadFallsBackToDefaultSilently) {
  test::TempDir dir;
  const ModeConfig fallback = default_config(kDefaultUrl);
  EXPECT_EQ(load_config((dir / "missing").string(), kDefaultUrl), fallback);
  std::filesystem::create_directory(
      config_path(dir.path().string()));  // a directory in the file's place
  EXPECT_EQ(load_config(dir.path().string(), kDefaultUrl), fallback);
  std::filesystem::remove(config_path(dir.path().string()));
  test::write_file(config_path(dir.path().string()), R"({"mode":"local","serverUrl":"http://x"})");
  EXPECT_EQ(load_config(dir.path().string(), kDefaultUrl), (ModeConfig{"local", "http://x"}));
}

TEST(ModeFile, SerializesByteForByte) {
  struct Case {
    ModeConfig config;
    std::string bytes;
  } cases[] = {
      {{"local", ""}, "{\n  \"mode\": \"local\",\n  \"serverUrl\": \"\"\n}"},
      {{"server", "http://1.2.3.4/a/b"},
       "{\n  \"mode\": \"server\",\n  \"serverUrl\": \"http://1.2.3.4/a/b\"\n}"},
      {{"server", "q\"b\\s\x01\n\t小橼\x7F"},
       "{\n  \"mode\": \"server\",\n  \"serverUrl\": \"q\\\"b\\\\s\\u0001\\n\\t小橼\x7F\"\n}"},
  };
  for (const auto& c : cases) {
    const auto text = serialize_config(c.config);
    ASSERT_TRUE(text.ok());
    EXPECT_EQ(*text, c.bytes);
    EXPECT_EQ(parse_config(*text), c.config);
  }
  EXPECT_FALSE(serialize_config({"server", "bad\xFF"}).ok());
}

TEST(ModeFile, WriteCreatesHomeAndReplacesFile) {
  test::TempDir dir;
  const std::string home = dir / "a/b/.qor/";
  ASSERT_TRUE(write_config(home, {"local", ""}).ok());
  EXPECT_EQ(test::read_file(config_path(home)),
            "{\n  \"mode\": \"local\",\n  \"serverUrl\": \"\"\n}");
  ASSERT_TRUE(write_config(home, {"server", "http://x"}).ok());
  EXPECT_EQ(load_config(home, kDefaultUrl), (ModeConfig{"server", "http://x"}));
  // No temporary file is left beside it, and the file takes the umask's permissions.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(home), {}), 1);
  struct stat st {};
  ASSERT_EQ(stat(config_path(home).c_str(), &st), 0);
  const mode_t mask = umask(0);
  umask(mask);
  EXPECT_EQ(st.st_mode & 0777, 0666 & ~mask);
}

TEST(ModeFile, WriteErrorsCarryTheSystemText) {
  test::TempDir dir;
  test::write_file(dir / "plain", "x");
  const auto through_file = write_config((dir / "plain/home").string(), {"local", ""});
  EXPECT_EQ(through_file.error(), "Not a directory (os error 20)");

  std::filesystem::create_directories(
      config_path((dir / "h").string()));  // directory in the file's place
  const auto onto_dir = write_config((dir / "h").string(), {"local", ""});
  ASSERT_FALSE(onto_dir.ok());
  EXPECT_TRUE(onto_dir.error().ends_with("(os error 21)")) << onto_dir.error();
}

TEST(ModeFile, FailedWriteKeepsThePreviousFile) {
  test::TempDir dir;
  const ModeConfig before{"local", "http://kept"};
  ASSERT_TRUE(write_config(dir.path().string(), before).ok());

  // The write itself fails part-way (file size limit): the old file must survive whole.
  struct rlimit old {};
  getrlimit(RLIMIT_FSIZE, &old);
  const auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = old;
  small.rlim_cur = 16;
  setrlimit(RLIMIT_FSIZE, &small);
  const auto written = write_config(dir.path().string(), {"server", std::string(4096, 'u')});
  setrlimit(RLIMIT_FSIZE, &old);
  std::signal(SIGXFSZ, old_handler);

  EXPECT_EQ(written.error(), "File too large (os error 27)");
  EXPECT_EQ(load_config(dir.path().string(), kDefaultUrl), before);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
}

TEST(ModeFile, EmptyHomeWritesInWorkingDirectory) {
  test::TempDir dir;
  const auto cwd = std::filesystem::current_path();
  std::filesystem::current_path(dir.path());
  const auto written = write_config("", {"local", ""});
  std::filesystem::current_path(cwd);
  ASSERT_TRUE(written.ok()) << written.error();
  EXPECT_TRUE(std::filesystem::is_regular_file(dir / "desktop-mode.json"));
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
}

}  // namespace
}  // namespace qor::mode
