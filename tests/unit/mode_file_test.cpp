/*
 * Exercises the stored mode record from its text form up to its place on disk. parse_config and
 * serialize_config convert between bytes and a ModeConfig; read_config adds the file checks and
 * the default record, and load_config gives just the record. write_config is tested through the
 * file system: what it creates, which permissions and links it keeps, what it refuses to replace,
 * and the error text it gives. Most write tests also count directory entries, since a temporary
 * file left behind would show up there. Several change state of the whole process, such as the
 * umask, a resource limit or the working directory, and put it back before checking.
 */
#include "mode/mode_file.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <functional>
#include <random>

#include "files.h"
#include "mode/home.h"

namespace qor::mode {
namespace {

constexpr std::string_view kDefaultUrl = "http://10.1.2.3";

// Counts the names directly inside `dir`, links included and not followed. The {} is the end
// iterator, its type taken from the first argument.
std::size_t entries(const std::filesystem::path& dir) {
  return static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator(dir), {}));
}

mode_t permissions(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
  // Drops the file type and keeps the permission bits along with set-user-ID, set-group-ID and
  // sticky. stat follows links, so a link reports its target's bits.
  return st.st_mode & 07777;
}

// write_config where permission bits bind. Root passes them by, so as root it runs in a child
// that has become the unprivileged user nobody. Gives "ok" or the error text.
std::string write_unprivileged(const std::string& home, const ModeConfig& config) {
  if (geteuid() != 0) {
    const auto written = write_config(home, config);
    return written ? "ok" : written.error();
  }
  // The child works on a copy of the memory, so its result has to come back through a pipe.
  int fds[2];
  if (pipe(fds) != 0) return "pipe failed";
  const pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    // Sent back unchanged if either identity call fails, so the caller's comparison fails with a
    // reason instead of the write running as root.
    std::string text = "setuid failed";
    // The group goes first: once the user ID is given up, the process may no longer change its
    // group.
    if (setgid(65534) == 0 && setuid(65534) == 0) {
      const auto written = write_config(home, config);
      text = written ? "ok" : written.error();
    }
    [[maybe_unused]] const ssize_t n = write(fds[1], text.data(), text.size());
    // _exit skips the exit handlers and the flushing of stdio buffers copied from the parent,
    // which could print test output twice.
    _exit(0);
  }
  // Needed for the loop below to end: read reports end of file only when no write end is open, and
  // the parent's own copy would keep it waiting for ever.
  close(fds[1]);
  std::string text;
  char buffer[256];
  for (ssize_t n; (n = read(fds[0], buffer, sizeof buffer)) > 0;) text.append(buffer, n);
  close(fds[0]);
  int status = 0;
  // Reaps the child. Its exit status is not looked at; the text is the result.
  waitpid(pid, &status, 0);
  return text;
}

TEST(ModeFile, AcceptedAndRefusedForms) {
  using O = std::optional<ModeConfig>;
  // Accepted are an object with both keys in either order, or an array of exactly two strings,
  // mode first. Unknown keys are skipped whatever they hold, even when repeated, but a repeated
  // "mode" or "serverUrl" is refused even with the same value. The mode's word is not checked
  // here: "x" and "Server" pass. A byte order mark, invalid UTF-8 or anything but blanks after the
  // value makes the whole text unusable.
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
  // A fixed seed gives the same 2000 inputs, of 0 to 63 bytes each, on every run, so a crash can
  // be repeated.
  std::mt19937 rng(7);
  for (int i = 0; i < 2000; ++i) {
    std::string bytes(rng() % 64, '\0');
    for (auto& b : bytes) b = static_cast<char>(rng());
    (void)parse_config(bytes);  // anything but a crash
  }
  // The nesting sits under a key that is skipped. A parser that recursed once per level could run
  // out of stack at 200,000 levels; this one has to pass over them and still find the record.
  const std::string deep =
      "{\"mode\":\"local\",\"serverUrl\":\"a\",\"x\":" + std::string(200000, '[') +
      std::string(200000, ']') + "}";
  EXPECT_EQ(parse_config(deep), (ModeConfig{"local", "a"}));
  // The same depth with nothing closed must end as a plain refusal.
  EXPECT_EQ(parse_config(std::string(200000, '[')), std::nullopt);
  // parse_config sets no limit of its own at this size: all 8,388,608 bytes of the address come
  // back. The limit on file size is tested through read_config.
  const std::string big = "[\"local\",\"" + std::string(8 << 20, 'u') + "\"]";
  EXPECT_EQ(parse_config(big)->server_url.size(), 8u << 20);
}

// Whatever stands at the file's path, reading returns at once with the stored record or the
// default one, and says why a file that is there could not be used.
TEST(ModeFile, LoadFallsBackToDefaultAndSaysWhy) {
  test::TempDir dir;
  const std::string home = dir.path().string();
  const std::string path = config_path(home);
  const std::string record = R"({"mode":"local","serverUrl":"http://x"})";
  const std::string elsewhere = (dir / "elsewhere.json").string();
  test::write_file(elsewhere, record);
  // Gives back an action to run later, inside the loop. The text is captured by value because the
  // parameter is gone by then; `path` outlives the actions and is captured by reference.
  const auto file = [&](std::string text) { return [&, text] { test::write_file(path, text); }; };
  const auto link_to = [&](std::string target) {
    return [&, target] { std::filesystem::create_symlink(target, path); };
  };
  const ModeConfig stored{"local", "http://x"};
  struct Case {
    const char* what;
    std::function<void()> make;     // puts something at the file's path; null: nothing
    std::optional<ModeConfig> got;  // nullopt: the default record
    // Null both for a file that was used and for one that is not there: a missing file is the
    // normal first start, not something to report.
    std::optional<std::string_view> unusable;
  };
  // The row at the limit pads the record with spaces to exactly kConfigFileLimit bytes; blanks
  // after the value are allowed, so only the size is in question.
  const std::vector<Case> cases = {
      {"no file", nullptr, std::nullopt, std::nullopt},
      {"a record", file(record), stored, std::nullopt},
      {"a link to a record", link_to(elsewhere), stored, std::nullopt},
      {"a record filled up to the limit",
       file(record + std::string(kConfigFileLimit - record.size(), ' ')), stored, std::nullopt},
      {"one byte past the limit", file(record + std::string(kConfigFileLimit, ' ')), std::nullopt,
       kFileTooLarge},
      {"not a record", file("{not json"), std::nullopt, kNotARecord},
      {"a directory", [&] { std::filesystem::create_directory(path); }, std::nullopt,
       kNotRegularFile},
      // Opening a FIFO to read would wait for a writer for ever.
      {"a FIFO", [&] { ASSERT_EQ(mkfifo(path.c_str(), 0600), 0); }, std::nullopt, kNotRegularFile},
      // Reading it would never end.
      {"a link to /dev/zero", link_to("/dev/zero"), std::nullopt, kNotRegularFile},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Removes a link itself and not what it points to, so elsewhere.json survives for later rows.
    std::filesystem::remove_all(path);
    if (c.make) c.make();
    const LoadedConfig loaded = read_config(home, kDefaultUrl);
    EXPECT_EQ(loaded.config, c.got.value_or(default_config(kDefaultUrl)));
    EXPECT_EQ(loaded.unusable, c.unusable);
    EXPECT_EQ(load_config(home, kDefaultUrl), loaded.config);
  }
  // A home that is not there at all only means no file.
  EXPECT_EQ(read_config((dir / "missing").string(), kDefaultUrl).unusable, std::nullopt);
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
    // Reading back what was written must give the same record, escapes included.
    EXPECT_EQ(parse_config(*text), c.config);
  }
  // Invalid UTF-8 is an error instead of being replaced, as the stored address would otherwise
  // differ from the one given.
  EXPECT_FALSE(serialize_config({"server", "bad\xFF"}).ok());
}

TEST(ModeFile, WriteCreatesHomeAndReplacesFile) {
  test::TempDir dir;
  // None of the three levels exists yet, and the trailing slash must not upset the path of the
  // file.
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
  // The umask can only be read by setting it, so it is set to 0 and put back at once. With a umask
  // of 022 the file is expected to have 0644.
  const mode_t mask = umask(0);
  umask(mask);
  EXPECT_EQ(st.st_mode & 0777, 0666 & ~mask);
}

TEST(ModeFile, WriteErrorsCarryTheSystemText) {
  test::TempDir dir;
  test::write_file(dir / "plain", "x");
  // A parent of the home is a regular file here, which gives error 17's counterpart, 20; a home
  // that is itself a file has its own test.
  const auto through_file = write_config((dir / "plain/home").string(), {"local", ""});
  EXPECT_EQ(through_file.error(), "Not a directory (os error 20)");

  std::filesystem::create_directories(
      config_path((dir / "h").string()));  // directory in the file's place
  const auto onto_dir = write_config((dir / "h").string(), {"local", ""});
  ASSERT_FALSE(onto_dir.ok());
  // Only the error number at the end is fixed, not the words before it.
  EXPECT_TRUE(onto_dir.error().ends_with("(os error 21)")) << onto_dir.error();
  EXPECT_EQ(entries(dir / "h"), 1u);  // the directory in the file's place, no temporary file
}

TEST(ModeFile, WriteNeverReplacesWhatIsNotARegularFile) {
  // Reading refuses these; writing must not put the record in their place either.
  const struct {
    const char* name;
    bool through_link;
  } cases[] = {{"a FIFO as the file", false}, {"a link to a FIFO", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir dir;
    const std::string home = dir / "home";
    std::filesystem::create_directories(home);
    // Either the FIFO stands at the file's own path, or it lies outside the home and a link at
    // that path leads to it.
    const std::string fifo = c.through_link ? (dir / "fifo").string() : config_path(home);
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    if (c.through_link) std::filesystem::create_symlink(fifo, config_path(home));

    const auto written = write_config(home, {"local", ""});
    ASSERT_FALSE(written.ok());
    // The message names the FIFO itself, so in the second case the link has been resolved before
    // the check.
    EXPECT_EQ(written.error(), fifo + " " + std::string(kNotRegularFile));
    EXPECT_TRUE(std::filesystem::is_fifo(fifo));
    // The one entry is the FIFO in the first case and the link in the second.
    EXPECT_EQ(entries(home), 1u);  // no temporary file left
  }
}

TEST(ModeFile, HomeThatIsARegularFileGivesTheSystemsMkdirError) {
  test::TempDir dir;
  test::write_file(dir / "plain", "kept");
  // The home's own name is taken by a file, so mkdir says that it exists; "Not a directory" comes
  // only when a parent is the file.
  EXPECT_EQ(write_config((dir / "plain").string(), {"local", ""}).error(),
            "File exists (os error 17)");
  EXPECT_EQ(test::read_file(dir / "plain"), "kept");
}

TEST(ModeFile, WriteGoesThroughSymbolicLinks) {
  const struct {
    const char* name;
    const char* link_target;  // relative to the home directory, or absolute with "@"
    const char* chain;        // a second link the first one points to, or empty
  } cases[] = {
      {"relative link", "../elsewhere/real.json", ""},
      {"absolute link", "@elsewhere/real.json", ""},
      {"link to a link", "second.json", "../elsewhere/real.json"},
      {"dangling link", "../elsewhere/missing.json", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir dir;
    const std::string home = dir / "home";
    std::filesystem::create_directories(home);
    std::filesystem::create_directories(dir / "elsewhere");
    test::write_file(dir / "elsewhere/real.json", "old");
    std::string target = c.link_target;
    // The temporary directory's path is known only at run time, so "@" marks where it goes in
    // front.
    if (target.starts_with('@')) target = (dir / target.substr(1)).string();
    // A relative target is resolved from the directory holding the link, which is the home:
    // "../elsewhere" is therefore its sibling, wherever the test is run from.
    std::filesystem::create_symlink(target, config_path(home));
    if (*c.chain) std::filesystem::create_symlink(c.chain, dir / "home/second.json");

    ASSERT_TRUE(write_config(home, {"local", "http://l"}).ok());
    // Renaming a new file over the link would replace the link and leave its target old; the
    // record has to land in the target.
    EXPECT_TRUE(std::filesystem::is_symlink(config_path(home)));
    // canonical throws if the target does not exist, so the dangling row also proves that its
    // target was created.
    const std::string real = std::filesystem::canonical(config_path(home)).string();
    EXPECT_TRUE(real.starts_with((dir / "elsewhere").string())) << real;
    EXPECT_EQ(load_config(home, kDefaultUrl), (ModeConfig{"local", "http://l"}));
    // The dangling row adds missing.json beside real.json, hence 2; the others rewrite real.json,
    // hence 1. A temporary file left beside the target would raise either count.
    EXPECT_EQ(entries(dir / "elsewhere"), std::string_view(c.name) == "dangling link" ? 2u : 1u);
  }
  // A loop of links is an error of its own, and nothing is written.
  test::TempDir dir;
  // The link names itself, so following it never reaches a file.
  std::filesystem::create_symlink("desktop-mode.json", dir / "desktop-mode.json");
  EXPECT_EQ(write_config(dir.path().string(), {"local", ""}).error(),
            "Too many levels of symbolic links (os error 40)");
  EXPECT_EQ(entries(dir.path()), 1u);
}

TEST(ModeFile, RewriteKeepsThePermissionBits) {
  // A replacement file made afresh under a umask of 022 would have 0644, which is none of these,
  // so the bits must be carried over from the old file.
  for (mode_t bits : {0600, 0640, 0604, 0755}) {
    SCOPED_TRACE(bits);
    test::TempDir dir;
    const std::string home = dir.path().string();
    test::write_file(config_path(home), "old");
    ASSERT_EQ(chmod(config_path(home).c_str(), bits), 0);
    ASSERT_TRUE(write_config(home, {"server", "http://s"}).ok());
    EXPECT_EQ(permissions(config_path(home)), bits);
    EXPECT_EQ(load_config(home, kDefaultUrl), (ModeConfig{"server", "http://s"}));
  }
}

TEST(ModeFile, DirectoryClosedToWritingButFileOpenIsWrittenInPlace) {
  test::TempDir dir;
  const std::string home = dir / "home";
  std::filesystem::create_directories(home);
  test::write_file(config_path(home), "{\"mode\": \"server\", \"serverUrl\": \"http://old\"}");
  // The unprivileged user must be able to pass through the temporary directory to reach the home
  // at all.
  ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
  ASSERT_EQ(chmod(config_path(home).c_str(), 0666), 0);
  // No entry can be created or renamed in the home now, which rules out a temporary file; only the
  // existing file, open to all by its 0666, can still be written.
  ASSERT_EQ(chmod(home.c_str(), 0555), 0);

  EXPECT_EQ(write_unprivileged(home, {"local", "http://new"}), "ok");
  EXPECT_EQ(load_config(home, kDefaultUrl), (ModeConfig{"local", "http://new"}));
  EXPECT_EQ(permissions(config_path(home)), 0666u);

  // With the file closed too, the system's refusal is the answer and the file stays as it was.
  ASSERT_EQ(chmod(config_path(home).c_str(), 0444), 0);
  EXPECT_EQ(write_unprivileged(home, {"server", "http://refused"}),
            "Permission denied (os error 13)");
  EXPECT_EQ(load_config(home, kDefaultUrl), (ModeConfig{"local", "http://new"}));
  // No file at all: nothing to write in place, so the refused temporary file is the error.
  std::filesystem::remove(config_path(home));
  EXPECT_EQ(write_unprivileged(home, {"server", "http://refused"}),
            "Permission denied (os error 13)");
  // The refused write must not leave an empty file behind either.
  EXPECT_EQ(entries(home), 0u);
  ASSERT_EQ(chmod(home.c_str(), 0755), 0);
}

TEST(ModeFile, FailedWriteKeepsThePreviousFile) {
  test::TempDir dir;
  const ModeConfig before{"local", "http://kept"};
  ASSERT_TRUE(write_config(dir.path().string(), before).ok());

  // The write itself fails part-way (file size limit): the old file must survive whole.
  struct rlimit old {};
  getrlimit(RLIMIT_FSIZE, &old);
  // Writing past the limit raises SIGXFSZ, which by default ends the process. With the signal
  // ignored, the write fails with error 27 instead.
  const auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = old;
  // Only the soft limit is lowered, because an unprivileged process could not raise the hard one
  // again. The new record is over 4096 bytes, so it cannot fit in 16.
  small.rlim_cur = 16;
  setrlimit(RLIMIT_FSIZE, &small);
  const auto written = write_config(dir.path().string(), {"server", std::string(4096, 'u')});
  // Restored before any check, since the limit covers every file this process writes, test reports
  // included.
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
  // The working directory belongs to the whole process, so it goes back before the checks: a
  // failed ASSERT returns early and would leave later tests in the wrong place.
  std::filesystem::current_path(cwd);
  ASSERT_TRUE(written.ok()) << written.error();
  EXPECT_TRUE(std::filesystem::is_regular_file(dir / "desktop-mode.json"));
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
}

}  // namespace
}  // namespace qor::mode
