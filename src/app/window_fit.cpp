#include "app/window_fit.h"

#include <algorithm>

namespace qor::app {

shell::Size room_on(const shell::WorkArea& area) {
  return {std::max(0.0, area.area.w - area.frame.width),
          std::max(0.0, area.area.h - area.frame.height)};
}

std::optional<shell::Size> opening_room(const std::vector<shell::WorkArea>& areas) {
  if (areas.empty()) return std::nullopt;
  const auto primary =
      std::find_if(areas.begin(), areas.end(), [](const auto& a) { return a.primary; });
  return room_on(primary != areas.end() ? *primary : areas.front());
}

shell::Size within(shell::Size size, const std::optional<shell::Size>& room) {
  // A screen that says it has no room is a screen the window system does not describe; the
  // window then keeps its size rather than vanish.
  if (!room) return size;
  if (room->width > 0) size.width = std::min(size.width, room->width);
  if (room->height > 0) size.height = std::min(size.height, room->height);
  return size;
}

bool lies_within(const shell::Rect& frame, const shell::WorkArea& area) {
  const shell::Rect& a = area.area;
  return frame.x >= a.x && frame.y >= a.y && frame.x + frame.w + area.frame.width <= a.x + a.w &&
         frame.y + frame.h + area.frame.height <= a.y + a.h;
}

}  // namespace qor::app
