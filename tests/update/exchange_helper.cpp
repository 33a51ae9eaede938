// The client's exchange step alone, for the tests of the elevated install: what the client's
// executable does when run with the exchange argument. Records the paths it was given.
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "update/install.h"

int main(int argc, char** argv) {
  if (argc != 4 || std::string_view(argv[1]) != qor::update::kExchangeArgument) return 2;
  if (const char* record = std::getenv("QOR_TEST_HELPER_RECORD")) {
    if (FILE* f = std::fopen(record, "wb")) {
      std::fprintf(f, "%s%c%s%c", argv[2], '\0', argv[3], '\0');
      std::fclose(f);
    }
  }
  return qor::update::exchange_directories_main(argv[2], argv[3]);
}
