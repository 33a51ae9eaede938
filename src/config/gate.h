// The access gate: decides, before any handler runs, whether a page may make a call.
#pragma once

#include <string>
#include <string_view>

#include "common/result.h"
#include "config/config.h"

namespace qor::config {

// Service commands carry the name space of the service that offers them.
inline constexpr std::string_view kEventSubscribe = "event:subscribe";

// Own commands that only the client's own pages may call, whatever the grants: they show the
// person something of the client's own (the log folder), which no server page may start.
bool own_pages_only(std::string_view name);

// A name in the name space of one of the shell's services, the system opener or the updater. A
// name with a separator in any other name space is nobody's: an unknown name like any other.
bool is_service_command(std::string_view name);

// Who calls: the committed top-level document of a web view, by its security origin as the engine
// reports it ("null" when opaque, as for a sandboxed document), never by what the page says.
struct CallingPage {
  std::string_view window;   // the window that holds the calling web view
  std::string_view webview;  // the calling web view; a window's own one has the window's label
  std::string_view origin;
};

// Whether the call may go on; the bridge answers a refused one with the shell's refusal text.
bool gate(const AccessRules& rules, std::string_view name, const CallingPage& page);

// What the access grants may name: https origins, and plain-http ones only on loopback, where
// nobody on the network path can put script into the granted pages. The reason when not.
Result<std::string> grantable_origin(std::string_view text);

}  // namespace qor::config
