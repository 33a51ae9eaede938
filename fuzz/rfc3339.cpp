// The RFC 3339 date-time reader of the feed's `pub_date`: any bytes give yes or a reason.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "update/feed.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto checked = qor::update::check_rfc3339(text);
  if (!checked && checked.error().empty()) std::abort();
  return 0;
}
