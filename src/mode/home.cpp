/*
 * Works out the client's home directory and the path of the configuration file in it. qor_home
 * gathers the candidates from the system, and resolve_home ranks them using its arguments alone,
 * so the order of preference sits in one place.
 */
#include "mode/home.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

#include "common/utf8.h"

namespace qor::mode {

// An empty dir gives the bare name, a relative path; "/a" and "/a/" both lead to "/a/name".
std::string join_path(std::string_view dir, std::string_view name) {
  std::string out(dir);
  if (!out.empty() && out.back() != '/') out += '/';
  out.append(name);
  return out;
}

std::string config_path(std::string_view home) { return join_path(home, kConfigFileName); }

std::string resolve_home(const std::optional<std::string>& qor_home_env,
                         const std::optional<std::string>& home_env,
                         const std::optional<std::string>& user_db_home) {
  // Verbatim, even empty (then the file lies in the working directory); a value that is not
  // UTF-8 counts as unset.
  if (qor_home_env && utf8::valid(*qor_home_env)) return *qor_home_env;
  // The last resort, giving "./.qor" when neither source names a directory.
  std::string base = ".";
  if (home_env && !home_env->empty()) {
    base = *home_env;
  } else if (user_db_home && !user_db_home->empty()) {
    base = *user_db_home;
  }
  return join_path(base, ".qor");
}

namespace {

std::optional<std::string> env(const char* name) {
  const char* value = std::getenv(name);
  if (!value) return std::nullopt;
  // Copied because later changes to the environment may invalidate getenv's pointer.
  return std::string(value);
}

std::optional<std::string> user_db_home() {
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf gives -1 when the system states no size, hence the fallback.
  std::vector<char> buf(size > 0 ? static_cast<std::size_t>(size) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  // A user without an entry is not an error: the call returns 0 and leaves found null.
  if (getpwuid_r(getuid(), &entry, buf.data(), buf.size(), &found) != 0 || !found ||
      !found->pw_dir) {
    return std::nullopt;
  }
  // pw_dir points into buf, so the text must be copied out before returning.
  return std::string(found->pw_dir);
}

}  // namespace

std::string qor_home() {
  auto qor = env("QOR_HOME");
  auto home = env("HOME");
  // The user database is asked only when it is needed.
  if ((qor && utf8::valid(*qor)) || (home && !home->empty())) return resolve_home(qor, home, {});
  return resolve_home(qor, home, user_db_home());
}

}  // namespace qor::mode
