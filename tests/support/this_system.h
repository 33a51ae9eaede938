// Which system the tests run on, for the rows whose expectation differs by system.
#pragma once

namespace qor::test {

#if defined(__APPLE__)
inline constexpr bool kMacOS = true;
#else
inline constexpr bool kMacOS = false;
#endif

}  // namespace qor::test
