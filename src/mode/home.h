// Where the client keeps its run-mode file.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace qor::mode {

inline constexpr std::string_view kConfigFileName = "desktop-mode.json";

// The home directory from its three sources: QOR_HOME (as read from the environment), HOME, and
// the user database's home field. Pure, so that every rule can be tested.
std::string resolve_home(const std::optional<std::string>& qor_home_env,
                         const std::optional<std::string>& home_env,
                         const std::optional<std::string>& user_db_home);

// resolve_home over this process's environment and user entry. Does not create anything.
std::string qor_home();

// `dir` joined with `name`: a separator is added unless `dir` is empty or already ends with one.
std::string join_path(std::string_view dir, std::string_view name);

std::string config_path(std::string_view home);

}  // namespace qor::mode
