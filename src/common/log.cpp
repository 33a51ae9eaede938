#include "common/log.h"

#include <cstdio>
#include <mutex>
#include <string>

namespace qor {

void log_line(std::string_view text) {
  static std::mutex mutex;
  std::string line = "[qor-desktop] ";
  line.append(text);
  line += '\n';
  // One write per line, flushed, so that lines from several threads never interleave and reach a
  // pipe or file at once.
  std::lock_guard lock(mutex);
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fflush(stdout);
}

}  // namespace qor
