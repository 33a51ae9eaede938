#include "corpus.h"

#include <filesystem>

#include "files.h"

namespace qor::url::test {

namespace {

int escaped_unit(std::string_view s, std::size_t i) {
  if (i + 6 > s.size() || s[i] != '\\' || s[i + 1] != 'u') return -1;
  int value = 0;
  for (std::size_t k = i + 2; k < i + 6; ++k) {
    const char c = s[k];
    int digit;
    if (c >= '0' && c <= '9') {
      digit = c - '0';
    } else if ((c | 0x20) >= 'a' && (c | 0x20) <= 'f') {
      digit = (c | 0x20) - 'a' + 10;
    } else {
      return -1;
    }
    value = value * 16 + digit;
  }
  return value;
}

}  // namespace

std::string replace_lone_surrogates(std::string_view json) {
  std::string out;
  out.reserve(json.size());
  for (std::size_t i = 0; i < json.size();) {
    if (json[i] != '\\' || i + 1 >= json.size()) {
      out += json[i++];
      continue;
    }
    const int unit = escaped_unit(json, i);
    if (unit >= 0xD800 && unit <= 0xDBFF) {
      const int low = escaped_unit(json, i + 6);
      if (low >= 0xDC00 && low <= 0xDFFF) {
        out.append(json.substr(i, 12));
        i += 12;
      } else {
        out += "\\uFFFD";
        i += 6;
      }
    } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
      out += "\\uFFFD";
      i += 6;
    } else {
      // Any other escape, including "\\", is copied whole so its second character is not
      // mistaken for the start of another escape.
      out.append(json.substr(i, 2));
      i += 2;
    }
  }
  return out;
}

std::optional<nlohmann::json> load_corpus(std::string_view file_name) {
  const std::filesystem::path path = std::filesystem::path(QOR_CORPORA_DIR) / file_name;
  if (!std::filesystem::is_regular_file(path)) return std::nullopt;
  return nlohmann::json::parse(replace_lone_surrogates(qor::test::read_file(path)));
}

}  // namespace qor::url::test
