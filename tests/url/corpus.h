// Reads the shared JSON test corpora in place.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace qor::url::test {

// A lone-surrogate \u escape becomes \uFFFD, as a JavaScript string turns into a USVString when
// it reaches the URL API; nlohmann would otherwise reject the file.
std::string replace_lone_surrogates(std::string_view json);

// The file from the corpora folder, or nullopt when the folder is absent.
std::optional<nlohmann::json> load_corpus(std::string_view file_name);

}  // namespace qor::url::test
