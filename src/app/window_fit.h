// The main window never larger than the part of its screen that windows may cover, whatever size
// the client would like it to be: on a small screen (a 1024 x 600 netbook) all of it stays
// reachable. Plain arithmetic; the backends only say what the screens are.
#pragma once

#include <optional>
#include <vector>

#include "shell/shell.h"

namespace qor::app {

// The largest inner size a window can have on `area`: its work area less the window's own frame.
shell::Size room_on(const shell::WorkArea& area);

// The room on the screen new windows open on (the primary one, else the first); none when no
// screen is known.
std::optional<shell::Size> opening_room(const std::vector<shell::WorkArea>& areas);

// `size` with each side no larger than `room`'s; a room with no extent limits nothing.
shell::Size within(shell::Size size, const std::optional<shell::Size>& room);

// Whether a window at `frame` (the top-left corner of the window, and its inner size) lies whole,
// its own frame included, in `area`'s work area.
bool lies_within(const shell::Rect& frame, const shell::WorkArea& area);

}  // namespace qor::app
