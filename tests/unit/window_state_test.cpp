/*
 * Follows a window's placement from one run to the next: a state becomes text, goes to a file
 * derived from the storage path, is read back, held against the work areas of the screens there
 * now, and given by setup to the window it creates. A missing, broken or odd file simply gives no
 * state, while a save that can't be done returns an error. The first two tests work on plain
 * values, the last runs the whole path with a fake shell.
 */
#include "app/window_state.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "app/setup.h"
#include "fake_shell.h"
#include "files.h"
#include "process.h"

namespace qor::app {
namespace {

using shell::Rect;
using shell::WindowState;
using shell::WorkArea;

TEST(WindowState, RestoredOnlyWhenItFitsOnAScreenThereNow) {
  const std::vector<WorkArea> one{{{0, 0, 1920, 1080}, {}, true}};
  // A second screen to the left of the primary one, at negative coordinates.
  const std::vector<WorkArea> two{{{0, 0, 1920, 1080}, {}, true},
                                  {{-1280, 100, 1280, 1024}, {}, false}};
  // A top bar of 28 and a title bar of 37: the window's frame must fit below the bar.
  const std::vector<WorkArea> panel{{{0, 28, 1920, 1052}, {0, 37}, true}};
  // Spans x from -1200 to -200 and y from 200 to 900, so it lies wholly on the second screen and
  // wholly outside the primary one.
  const Rect left_out{-1200, 200, 1000, 700};
  // A frame may touch the edges but not pass them: 1000 + 1000 is beyond 1920 and is refused. On
  // the panel screen the title bar counts too: 28 + 1015 + 37 is exactly 1080, and one more unit
  // of height is refused. A frame has to lie within a single screen, so the one from -500 to 500
  // fails although both halves are visible.
  struct Case {
    const char* what;
    std::optional<WindowState> stored;
    std::vector<WorkArea> screens;
    bool restored;
  } cases[] = {
      {"nothing stored", std::nullopt, one, false},
      {"inside the screen", WindowState{{100, 50, 1200, 800}, false, false}, one, true},
      {"exactly the screen", WindowState{{0, 0, 1920, 1080}, false, false}, one, true},
      {"maximised, normal frame inside", WindowState{{10, 10, 1000, 700}, true, false}, one, true},
      {"full screen, normal frame inside", WindowState{{10, 10, 1000, 700}, false, true}, one,
       true},
      {"past the right edge", WindowState{{1000, 50, 1000, 700}, false, false}, one, false},
      {"past the bottom edge", WindowState{{100, 500, 1000, 700}, false, false}, one, false},
      {"above the top", WindowState{{100, -1, 1000, 700}, false, false}, one, false},
      {"on a screen now gone", WindowState{left_out, false, false}, one, false},
      {"on the second screen", WindowState{left_out, false, false}, two, true},
      {"across two screens", WindowState{{-500, 200, 1000, 700}, false, false}, two, false},
      {"larger than the screen now",
       WindowState{{0, 0, 1200, 800}, false, false},
       {{{0, 0, 1024, 768}, {}, true}},
       false},
      {"below the top bar, title bar and all", WindowState{{0, 28, 1200, 1015}, false, false},
       panel, true},
      {"under the top bar", WindowState{{0, 0, 1200, 800}, false, false}, panel, false},
      {"its title bar past the bottom", WindowState{{0, 28, 1200, 1016}, false, false}, panel,
       false},
      {"below the minimum size", WindowState{{0, 0, 900, 700}, false, false}, one, false},
      {"no screens known", WindowState{{0, 0, 1000, 700}, false, false}, {}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto got = restorable(c.stored, c.screens, kMinWindowSize);
    // Stops the test on a mismatch, because the block below reads c.stored, which is empty in the
    // first row.
    ASSERT_EQ(got.has_value(), c.restored);
    if (got) {
      EXPECT_EQ(got->frame.x, c.stored->frame.x);
      EXPECT_EQ(got->frame.h, c.stored->frame.h);
      EXPECT_EQ(got->maximized, c.stored->maximized);
      EXPECT_EQ(got->fullscreen, c.stored->fullscreen);
    }
  }
}

TEST(WindowState, TheRecordReadsBackAndABadOneIsRefused) {
  const WindowState state{{-1280.5, 40, 1100, 720}, true, false};
  const auto back = parse_window_state(window_state_text(state));
  ASSERT_TRUE(back.ok()) << back.error();
  EXPECT_EQ(back->frame.x, -1280.5);
  EXPECT_EQ(back->frame.y, 40);
  EXPECT_EQ(back->frame.w, 1100);
  EXPECT_EQ(back->frame.h, 720);
  EXPECT_TRUE(back->maximized);
  EXPECT_FALSE(back->fullscreen);

  // Each object here breaks one rule: a missing x, x as a string, a width that is a valid number
  // but far too large, a number where a flag belongs, a missing flag. None may be filled in with a
  // default.
  const char* bad[] = {
      "",
      "not json",
      "[1, 2, 3, 4]",
      R"({"y":0,"width":1000,"height":700,"maximized":false,"fullscreen":false})",
      R"({"x":"0","y":0,"width":1000,"height":700,"maximized":false,"fullscreen":false})",
      R"({"x":0,"y":0,"width":1e300,"height":700,"maximized":false,"fullscreen":false})",
      R"({"x":0,"y":0,"width":1000,"height":700,"maximized":1,"fullscreen":false})",
      R"({"x":0,"y":0,"width":1000,"height":700,"maximized":false})",
  };
  for (const char* text : bad) EXPECT_FALSE(parse_window_state(text).ok()) << text;
}

TEST(WindowState, SavedBesideTheStorageAndAnUnusableFileIgnored) {
  test::TempDir dir;
  // The storage folder may not exist yet on the first close.
  const std::string path = window_state_path((dir / "data" / "qor-desktop").string());
  EXPECT_FALSE(load_window_state(path));
  const WindowState state{{20, 30, 1000, 700}, false, true};
  ASSERT_TRUE(save_window_state(path, state).ok());
  const auto loaded = load_window_state(path);
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->frame.w, 1000);
  EXPECT_TRUE(loaded->fullscreen);
  // Nothing but the file itself is left in the folder.
  std::vector<std::string> names;
  for (const auto& entry : test::fs::directory_iterator(dir / "data" / "qor-desktop")) {
    names.push_back(entry.path().filename().string());
  }
  EXPECT_EQ(names, std::vector<std::string>{"window-state.json"});

  // The first text is cut off. The second is a complete record followed by spaces, which JSON
  // permits, so only its length can rule it out.
  for (const std::string& content :
       {std::string("{\"x\":"),
        window_state_text(state) + std::string(kMaxWindowStateBytes, ' ')}) {
    test::write_file(path, content);
    EXPECT_FALSE(load_window_state(path));
  }

  // Not a file: never waited on when read, never replaced when written.
  const auto fifo = dir / "fifo";
  // Opening a FIFO for reading normally blocks until a writer comes, and there is none here, so a
  // plain open would hang the test.
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const auto link_to_fifo = dir / "link";
  test::fs::create_symlink(fifo, link_to_fifo);
  const auto folder = dir / "folder";
  test::fs::create_directory(folder);
  for (const auto& odd : {fifo, link_to_fifo, folder}) {
    SCOPED_TRACE(odd);
    EXPECT_FALSE(load_window_state(odd.string()));
    const auto saved = save_window_state(odd.string(), state);
    ASSERT_FALSE(saved.ok());
    EXPECT_EQ(saved.error(), "不是普通文件");
  }
  EXPECT_TRUE(test::fs::is_fifo(fifo));
  // is_symlink looks at the link itself, so a save that renamed a new file over it would be caught
  // here.
  EXPECT_TRUE(test::fs::is_symlink(link_to_fifo));
  EXPECT_TRUE(test::fs::is_empty(folder));
}

TEST(WindowState, SetupShowsTheWindowAsItWasLeftWhenItFits) {
  test::TempDir dir;
  test::ScopedEnv home("QOR_HOME", (dir / "home").string());
  config::BuiltInConfig config;
  config.default_server_url = "http://10.1.2.3";
  const std::string storage = (dir / "storage").string();
  const WindowState left{{100, 80, 1100, 700}, true, false};
  ASSERT_TRUE(save_window_state(window_state_path(storage), left).ok());
  // The saved frame reaches 100 + 1100 = 1200 across and 80 + 700 = 780 down: inside 1440 by 900,
  // outside 1024 by 768 both ways.
  for (const bool fits : {true, false}) {
    SCOPED_TRACE(fits);
    test::FakeShell shell;
    shell.monitor = shell::Monitor{1440, 900, 1};
    shell.backend().storage = storage;
    shell.backend().screen_areas = {
        {fits ? Rect{0, 0, 1440, 900} : Rect{0, 0, 1024, 768}, {}, true}};
    // A state that no longer fits is not an error: setup succeeds and the window is created
    // without a placement.
    ASSERT_TRUE(setup(shell, config, {}, nullptr).ok());
    ASSERT_EQ(shell.windows.size(), 1u);
    const auto& placement = shell.windows[0].placement;
    ASSERT_EQ(placement.has_value(), fits);
    if (fits) {
      EXPECT_EQ(placement->frame.x, 100);
      EXPECT_EQ(placement->frame.w, 1100);
      EXPECT_TRUE(placement->maximized);
    }
  }
}

}  // namespace
}  // namespace qor::app
