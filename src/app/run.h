#pragma once

namespace qor::app {

// Assembles the client and runs it until the user quits; returns the process's exit status.
int run_client();

}  // namespace qor::app
