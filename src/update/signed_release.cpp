#include "update/signed_release.h"

#include <algorithm>

#include "update/version.h"

namespace qor::update {

namespace {

std::string listed(const std::vector<std::string>& items) {
  std::string out;
  for (const auto& item : items) out += (out.empty() ? "" : ", ") + item;
  return out;
}

}  // namespace

Result<SignedRelease> read_trusted_comment(std::string_view comment) {
  SignedRelease fields;
  std::optional<std::string> platforms;
  while (true) {
    const auto end = comment.find('\t');
    const auto field = comment.substr(0, end);
    const auto colon = field.find(':');
    if (colon != std::string_view::npos) {
      const auto key = field.substr(0, colon);
      std::optional<std::string>* slot = key == "timestamp"   ? &fields.timestamp
                                         : key == "file"      ? &fields.file
                                         : key == "version"   ? &fields.version
                                         : key == "platforms" ? &platforms
                                                              : nullptr;
      if (slot) {
        if (*slot) return fail("The package's signature names its " + std::string(key) + " twice");
        *slot = std::string(field.substr(colon + 1));
      }
    }
    if (end == std::string_view::npos) break;
    comment.remove_prefix(end + 1);
  }
  const std::string keys = platforms.value_or("");
  std::string_view list = keys;
  while (!list.empty()) {
    const auto end = list.find(',');
    if (const auto key = list.substr(0, end); !key.empty()) fields.platforms.emplace_back(key);
    list = end == std::string_view::npos ? std::string_view{} : list.substr(end + 1);
  }
  return fields;
}

Status check_signed_release(std::string_view trusted_comment, const Expected& expected) {
  const auto fields = read_trusted_comment(trusted_comment);
  if (!fields) return fail(fields.error());
  if (!fields->version) {
    if (expected.accept_unversioned && fields->platforms.empty()) return {};
    return fail(
        "The package's signature names no release version, so it cannot be told from an older "
        "release; this build installs only packages signed with their version");
  }
  const auto version = parse_version(*fields->version);
  if (!version) {
    return fail("The package's signature names version \"" + *fields->version +
                "\", which is not a semantic version: " + version.error());
  }
  const std::string signed_as = version->text();
  if (signed_as != expected.version) {
    return fail("The package is signed as version " + signed_as + ", but the feed offers it as " +
                expected.version);
  }
  const auto running = parse_version(expected.running);
  if (!running) return fail(running.error());
  if (!newer(*version, *running)) {
    return fail("The package is signed as version " + signed_as +
                ", which is not newer than the running " + running->text());
  }
  if (fields->platforms.empty()) {
    return fail(
        "The package's signature names no platform, so it cannot be told from another "
        "platform's package");
  }
  const bool ours =
      std::any_of(fields->platforms.begin(), fields->platforms.end(), [&](const std::string& key) {
        return std::find(expected.platforms.begin(), expected.platforms.end(), key) !=
               expected.platforms.end();
      });
  if (!ours) {
    return fail("The package is signed for " + listed(fields->platforms) +
                ", not for this platform (" + listed(expected.platforms) + ")");
  }
  return {};
}

}  // namespace qor::update
