// The access gate: decides, before any handler runs, whether a page may make a call.
#pragma once

#include <string>
#include <string_view>

#include "common/result.h"
#include "config/config.h"

namespace qor::config {

// Service commands carry the name space of the service that offers them.
inline constexpr std::string_view kEventSubscribe = "event:subscribe";
inline constexpr std::string_view kOpenerOpenUrl = "opener:open_url";

bool is_service_command(std::string_view name);

// The client's own pages: exactly the origin qor://localhost as the URL parser reads it.
bool is_local_page(std::string_view page_url);

// Whether the call may go on; the bridge answers a refused one with the shell's refusal text.
// `page_url` is the committed URL of the calling top-level document.
bool gate(const AccessRules& rules, std::string_view name, std::string_view page_url);

}  // namespace qor::config
