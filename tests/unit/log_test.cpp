// The log file: whole lines with the time in front, bounded by one rotation, shared by several
// writers; and the log that keeps standard output as it was whatever the file does.
#include "common/log.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <map>
#include <regex>
#include <sstream>
#include <thread>
#include <vector>

#include "common/log_file.h"
#include "files.h"
#include "process.h"

namespace qor {
namespace {

namespace fs = std::filesystem;

std::vector<std::string> lines_of(const fs::path& path) {
  std::vector<std::string> lines;
  std::istringstream in(test::read_file(path));
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Line `n` of `size` bytes, its line break included.
std::string numbered(int n, std::size_t size) {
  std::string line = "line " + std::to_string(n) + " ";
  line.resize(size - 1, 'x');
  return line + "\n";
}

TEST(LogFile, RotatesPastItsLimitKeepingOneOlderFile) {
  struct Case {
    const char* name;
    std::vector<std::size_t> sizes;  // the lines appended, numbered from 1
    std::vector<int> current, older;
  } cases[] = {
      {"under the limit", {40, 40}, {1, 2}, {}},
      {"exactly at the limit", {40, 40, 20}, {1, 2, 3}, {}},
      {"one past it", {40, 40, 21}, {3}, {1, 2}},
      {"a second rotation replaces the older file", {40, 40, 40, 40, 40}, {5}, {3, 4}},
      {"a line beyond the limit goes in whole", {30, 150}, {2}, {1}},
      {"and is the older file after the next", {150, 10}, {2}, {1}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir dir;
    const LogFile file(dir.path().string(), 100);
    int n = 0;
    for (const std::size_t size : c.sizes) {
      const Status appended = file.append(numbered(++n, size));
      ASSERT_TRUE(appended.ok()) << appended.error();
    }
    std::string current, older;
    for (const int i : c.current) current += numbered(i, c.sizes[i - 1]);
    for (const int i : c.older) older += numbered(i, c.sizes[i - 1]);
    EXPECT_EQ(test::read_file(dir / "qor-desktop.log"), current);
    EXPECT_EQ(fs::exists(dir / "qor-desktop.log.1"), !c.older.empty());
    EXPECT_EQ(test::read_file(dir / "qor-desktop.log.1"), older);
  }

  // A file from an earlier run is continued, not replaced.
  test::TempDir dir;
  test::write_file(dir / "qor-desktop.log", "before\n");
  ASSERT_TRUE(LogFile(dir.path().string(), 100).append("after\n").ok());
  EXPECT_EQ(test::read_file(dir / "qor-desktop.log"), "before\nafter\n");
}

// Two clients (here two writers with a file of their own open each, as two processes have) append
// and rotate at once: every line stays whole, each file within the limit, and each writer's lines
// in their order across the older and the current file.
TEST(LogFile, TwoWritersNeverMixTheirLines) {
  for (const std::uint64_t limit : {std::uint64_t{1} << 30, std::uint64_t{2048}}) {
    SCOPED_TRACE(limit);
    test::TempDir dir;
    constexpr int kLines = 1500;
    auto writer = [&](char who) {
      const LogFile file(dir.path().string(), limit);
      for (int i = 0; i < kLines; ++i) {
        // Lengths vary so that a torn line cannot pass for a whole one.
        const std::string line = std::string(1, who) + " " + std::to_string(i) + " " +
                                 std::string(static_cast<std::size_t>(i % 37), who) + "\n";
        ASSERT_TRUE(file.append(line).ok());
      }
    };
    std::thread a(writer, 'a'), b(writer, 'b');
    a.join();
    b.join();

    const std::regex whole(R"(([ab]) (\d+) ([ab]*))");
    std::map<char, int> last = {{'a', -1}, {'b', -1}};
    int count = 0;
    for (const char* name : {"qor-desktop.log.1", "qor-desktop.log"}) {
      EXPECT_LE(fs::exists(dir / name) ? fs::file_size(dir / name) : 0, limit) << name;
      for (const std::string& line : lines_of(dir / name)) {
        std::smatch m;
        ASSERT_TRUE(std::regex_match(line, m, whole)) << name << ": " << line;
        const char who = m[1].str()[0];
        const int i = std::stoi(m[2].str());
        ASSERT_EQ(m[3].str(), std::string(static_cast<std::size_t>(i % 37), who)) << line;
        EXPECT_GT(i, last[who]) << line;
        last[who] = i;
        ++count;
      }
    }
    if (limit > 1000000) {
      EXPECT_EQ(count, 2 * kLines);
    } else {
      // The writer that finished last ended the file; the other's lines may all have rotated away.
      EXPECT_TRUE(last['a'] == kLines - 1 || last['b'] == kLines - 1);
      EXPECT_TRUE(fs::exists(dir / "qor-desktop.log.1"));
    }
  }
}

TEST(LogFile, AFileThatCannotBeWrittenSaysWhy) {
  struct Case {
    const char* name;
    std::function<void(const fs::path& folder)> make;
    std::string error;
  } cases[] = {
      {"no folder", [](auto&) {}, "No such file or directory (os error 2)"},
      {"a folder where the file would be",
       [](auto& f) { fs::create_directories(f / "qor-desktop.log"); },
       "Is a directory (os error 21)"},
      {"a full disk",
       [](auto& f) {
         fs::create_directories(f);
         fs::create_symlink("/dev/full", f / "qor-desktop.log");
       },
       "No space left on device (os error 28)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir dir;
    const fs::path folder = dir / "logs";
    c.make(folder);
    const Status appended = LogFile(folder.string(), 100).append("a line\n");
    ASSERT_FALSE(appended.ok());
    EXPECT_EQ(appended.error(), c.error);
  }
}

TEST(LogStamp, LocalDateAndTimeToTheMillisecondWithTheOffset) {
  using namespace std::chrono;
  // 2026-12-17 01:30:05.042 UTC
  const system_clock::time_point when{milliseconds{1797471005042}};
  const struct {
    const char* zone;
    system_clock::time_point when;
    std::string stamp;
  } cases[] = {
      {"UTC0", when, "2026-12-17 01:30:05.042 +0000 "},
      {"CST-8", when, "2026-12-17 09:30:05.042 +0800 "},
      {"EST5", when, "2026-12-16 20:30:05.042 -0500 "},
      {"UTC0", system_clock::time_point{milliseconds{-1}}, "1969-12-31 23:59:59.999 +0000 "},
  };
  for (const auto& c : cases) {
    test::ScopedEnv zone("TZ", c.zone);
    ::tzset();
    EXPECT_EQ(log_stamp(c.when), c.stamp) << c.zone;
  }
  ::tzset();
}

// The two streams of a Log under test, read back whole.
struct Streams {
  Streams() : out(std::tmpfile()), err(std::tmpfile()) {}
  ~Streams() {
    std::fclose(out);
    std::fclose(err);
  }
  static std::string read(std::FILE* f) {
    std::fflush(f);
    std::rewind(f);
    std::string text;
    for (int c; (c = std::fgetc(f)) != EOF;) text += static_cast<char>(c);
    return text;
  }
  std::FILE* out;
  std::FILE* err;
};

const std::string kStamp = R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} [+-]\d{4} )";

TEST(Log, EveryLineAndFatalReportAlsoInTheFileWithTheTimeInFront) {
  test::TempDir dir;
  const fs::path folder = dir / "state/qor-desktop";
  Streams s;
  Log log(s.out, s.err);
  log.to_file(folder.string(), "启动 P 1.0");
  log.line("屏幕 1280x800");
  log.fatal("Failed to setup app: no");
  EXPECT_EQ(Streams::read(s.out), "[qor-desktop] 屏幕 1280x800\n");
  EXPECT_EQ(Streams::read(s.err), "Failed to setup app: no\n");
  EXPECT_EQ(log.folder(), folder.string());
  const auto lines = lines_of(folder / "qor-desktop.log");
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_TRUE(std::regex_match(lines[0], std::regex(kStamp + R"(\[qor-desktop\] 启动 P 1\.0)")))
      << lines[0];
  EXPECT_TRUE(std::regex_match(lines[1], std::regex(kStamp + R"(\[qor-desktop\] 屏幕 1280x800)")))
      << lines[1];
  EXPECT_TRUE(std::regex_match(lines[2], std::regex(kStamp + "Failed to setup app: no")))
      << lines[2];
}

// Whenever the file cannot be written, standard output has the lines it always has and one more
// that says the file is off; nothing goes to standard error.
TEST(Log, AFileThatCannotBeWrittenCostsOneLine) {
  struct Case {
    const char* name;
    std::function<Result<std::string>(const fs::path& root)> folder;
    std::function<void(const fs::path& folder)> after_start = nullptr;
    std::string why;  // what the line says in brackets
    bool names_folder = true;
  } cases[] = {
      {"no home to put it in", [](auto&) -> Result<std::string> { return fail("no home folder"); },
       nullptr, "no home folder", false},
      {"a file where a folder would be",
       [](auto& root) -> Result<std::string> {
         test::write_file(root / "state", "");
         return (root / "state/qor-desktop").string();
       },
       nullptr, "Not a directory (os error 20)"},
      {"the disk fills while running",
       [](auto& root) -> Result<std::string> { return (root / "logs").string(); },
       [](auto& folder) {
         fs::remove(folder / "qor-desktop.log");
         fs::create_symlink("/dev/full", folder / "qor-desktop.log");
       },
       "No space left on device (os error 28)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir dir;
    Streams s;
    Log log(s.out, s.err);
    const auto folder = c.folder(dir.path());
    log.to_file(folder, "启动");
    std::string off = "[qor-desktop] 日志文件已关闭 (" + c.why + ")" +
                      (c.names_folder ? ": " + *folder : "") + "\n";
    std::string expected;
    if (c.after_start) {
      c.after_start(*folder);
    } else {
      expected = off;
    }
    log.line("one");
    expected += "[qor-desktop] one\n";
    if (c.after_start) expected += off;
    log.line("two");
    expected += "[qor-desktop] two\n";
    EXPECT_EQ(Streams::read(s.out), expected);
    EXPECT_EQ(Streams::read(s.err), "");
  }
}

}  // namespace
}  // namespace qor
