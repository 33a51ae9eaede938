// The window-state file: any bytes give a record or a reason; a record written out reads back
// the same, and deciding whether it fits the screens never fails.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "app/window_state.h"

using namespace qor;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto state = app::parse_window_state(text);
  if (!state) {
    if (state.error().empty()) std::abort();
    return 0;
  }
  const auto back = app::parse_window_state(app::window_state_text(*state));
  if (!back || back->frame.x != state->frame.x || back->frame.y != state->frame.y ||
      back->frame.w != state->frame.w || back->frame.h != state->frame.h ||
      back->maximized != state->maximized || back->fullscreen != state->fullscreen) {
    std::abort();
  }
  const std::vector<shell::WorkArea> screens{{{0, 27, 1920, 1053}, {0, 37}, true},
                                             {{-1280, 0, 1280, 1024}, {0, 0}, false}};
  (void)app::restorable(*state, screens, {800, 600});
  return 0;
}
