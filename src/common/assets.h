// The files of assets/, embedded at build time (cmake/embed.cmake writes the definitions).
#pragma once

#include <string_view>

namespace qor::assets {

std::string_view index_html();
std::string_view failed_html();
std::string_view scrollbars_js();
std::string_view zoom_js();
std::string_view page_api_js();
// The pages' `Notification` interface, for engines that have none of their own.
std::string_view notifications_js();
// Evaluated before a window is left: whether the page's beforeunload handlers ask to stay.
std::string_view leave_probe_js();
// The updater's part of the page API.
std::string_view updater_js();
// PNG bytes, 32 x 32 RGBA: assets/icons/32x32.png, which tools/icons makes.
std::string_view window_icon_png();

}  // namespace qor::assets
