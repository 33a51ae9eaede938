// The system opener's page-side half, embedded from assets/ at build time.
#pragma once

#include <string>

namespace qor::links {

// Runs in every web view (main window and panel); takes over clicks on links meant for a new
// window and hands them to the opener's link-opening service command.
std::string link_script();

}  // namespace qor::links
