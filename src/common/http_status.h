// The names HTTP gives its status codes, for messages people read.
#pragma once

#include <string_view>

namespace qor {

// The canonical reason phrase of a status code ("Not Found"), or "" when it has none.
std::string_view reason_phrase(long status);

}  // namespace qor
