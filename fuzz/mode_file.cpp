// The run-mode file reader: any bytes give a record or nothing, and a record that is written
// out reads back the same.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "mode/mode_file.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto config = qor::mode::parse_config(text);
  if (!config) return 0;
  const auto written = qor::mode::serialize_config(*config);
  if (!written) return 0;  // text that is not UTF-8 cannot be written, and says so
  if (qor::mode::parse_config(*written) != config) std::abort();
  return 0;
}
