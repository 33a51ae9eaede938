// Running a program and waiting for it, without a shell.
#pragma once

#include <string>
#include <vector>

#include "common/result.h"

namespace qor {

// Runs `args[0]` (looked up in PATH) with `args` and waits for it to end. Fails with the system's
// reason when it cannot start, or names the program and its exit status or signal. With
// `quiet`, its standard streams are /dev/null; otherwise it shares ours.
Status run_program(const std::vector<std::string>& args, bool quiet = false);

}  // namespace qor
