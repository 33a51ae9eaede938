/*
 * Starts a program directly from an argument list and blocks until that child ends, turning the
 * outcome into a Status.
 */
#include "common/process.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>

#include "common/os_error.h"

extern char** environ;

namespace qor {

Status run_program(const std::vector<std::string>& args, bool quiet) {
  if (args.empty()) return fail("no program to run");
  std::vector<char*> argv;
  // The pointers borrow from args, so its strings must stay unchanged until the spawn returns; the
  // cast only satisfies the signature, as posix_spawnp does not modify them.
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (quiet) {
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  }
  pid_t pid = 0;
  // The error number is the return value, not errno, and pid is meaningful only when it is zero.
  const int err = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (err != 0) return fail("failed to run " + args[0] + ": " + os_error(err));

  int status = 0;
  // Giving up on an interrupted wait would leave the child unreaped and its result unknown.
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return fail("failed to wait for " + args[0] + ": " + os_error(errno));
  }
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return {};
  if (WIFSIGNALED(status)) {
    return fail(args[0] + " was killed by signal " + std::to_string(WTERMSIG(status)));
  }
  return fail(args[0] + " exited with status " + std::to_string(WEXITSTATUS(status)));
}

}  // namespace qor
