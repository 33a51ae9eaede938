#include <string_view>

#include "app/run.h"
#include "update/install.h"

int main(int argc, char** argv) {
  // The elevated step of an install runs this executable for the one step a shell has no tool for.
  if (argc == 4 && std::string_view(argv[1]) == qor::update::kExchangeArgument) {
    return qor::update::exchange_directories_main(argv[2], argv[3]);
  }
  return qor::app::run_client();
}
