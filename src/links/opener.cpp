#include "links/opener.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <string>
#include <vector>

#include "common/os_error.h"
#include "common/web_address.h"

extern char** environ;

namespace qor::links {

namespace {

#ifdef __APPLE__
const std::vector<std::string> kOpener = {"/usr/bin/open", "--"};
#else
const std::vector<std::string> kOpener = {"xdg-open"};
#endif

}  // namespace

Status open_with_system(std::string_view address) {
  std::vector<std::string> args = kOpener;
  args.emplace_back(address);
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  const int err = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (err != 0) return fail("failed to run " + args[0] + ": " + os_error(err));

  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return fail("failed to wait for " + args[0] + ": " + os_error(errno));
  }
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return {};
  if (WIFSIGNALED(status)) {
    return fail(args[0] + " was killed by signal " + std::to_string(WTERMSIG(status)));
  }
  return fail(args[0] + " exited with status " + std::to_string(WEXITSTATUS(status)));
}

Status open_external(std::string_view address) {
  if (!is_web_address(address)) return fail(std::string(kOnlyWebAddresses));
  return open_with_system(address);
}

}  // namespace qor::links
