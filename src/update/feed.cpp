#include "update/feed.h"

#include <cstdio>

#include "common/json_text.h"
#include "url/url.h"

namespace qor::update {

using json = nlohmann::json;

namespace {

void replace_all(std::string& s, std::string_view from, std::string_view to) {
  for (std::size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size())) {
    s.replace(at, from.size(), to);
  }
}

std::string encode_version(std::string_view version) {
  std::string out;
  for (const unsigned char c : version) {
    if (c < 0x20 || c == 0x7F || c >= 0x80 || c == '+') {
      char hex[4];
      std::snprintf(hex, sizeof hex, "%%%02X", c);
      out += hex;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

}  // namespace

Status check_rfc3339(std::string_view s) {
  std::size_t i = 0;
  const auto digits = [&](std::size_t n, int lo, int hi, const char* what) -> Result<int> {
    if (i + n > s.size()) return fail(std::string("the '") + what + "' component is missing");
    int v = 0;
    for (std::size_t k = 0; k < n; ++k) {
      const char c = s[i + k];
      if (c < '0' || c > '9')
        return fail(std::string("the '") + what + "' component could not be parsed");
      v = v * 10 + (c - '0');
    }
    if (v < lo || v > hi) return fail(std::string("the '") + what + "' component is out of range");
    i += n;
    return v;
  };
  const auto literal = [&](std::string_view options, const char* what) -> Status {
    if (i >= s.size() || options.find(s[i]) == std::string_view::npos) {
      return fail(std::string("a character literal was expected ") + what);
    }
    ++i;
    return {};
  };
  auto year = digits(4, 0, 9999, "year");
  if (!year) return fail(year.error());
  if (auto ok = literal("-", "after the year"); !ok) return ok;
  auto month = digits(2, 1, 12, "month");
  if (!month) return fail(month.error());
  if (auto ok = literal("-", "after the month"); !ok) return ok;
  auto day = digits(2, 1, 31, "day");
  if (!day) return fail(day.error());
  static constexpr int kDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (*year % 4 == 0 && *year % 100 != 0) || *year % 400 == 0;
  if (*day > kDays[*month - 1] || (*month == 2 && *day == 29 && !leap)) {
    return fail("the 'day' component is out of range");
  }
  if (auto ok = literal("Tt", "between the date and the time"); !ok) return ok;
  auto hour = digits(2, 0, 23, "hour");
  if (!hour) return fail(hour.error());
  if (auto ok = literal(":", "after the hour"); !ok) return ok;
  auto minute = digits(2, 0, 59, "minute");
  if (!minute) return fail(minute.error());
  if (auto ok = literal(":", "after the minute"); !ok) return ok;
  auto second = digits(2, 0, 60, "second");
  if (!second) return fail(second.error());
  if (i < s.size() && s[i] == '.') {
    ++i;
    const std::size_t start = i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
    if (i == start) return fail("the 'subsecond' component could not be parsed");
  }
  if (i < s.size() && (s[i] == 'Z' || s[i] == 'z')) {
    ++i;
  } else {
    if (auto ok = literal("+-", "for the UTC offset"); !ok) return ok;
    auto oh = digits(2, 0, 23, "offset hour");
    if (!oh) return fail(oh.error());
    if (auto ok = literal(":", "after the offset hour"); !ok) return ok;
    auto om = digits(2, 0, 59, "offset minute");
    if (!om) return fail(om.error());
  }
  if (i != s.size()) return fail("unexpected trailing characters; the end of input was expected");
  return {};
}

namespace {

// The JSON reader's check of one optional field's type.
Status expect(const json& object, const char* key, json::value_t type, bool nullable,
              const char* expected) {
  const auto it = object.find(key);
  if (it == object.end() || (nullable && it->is_null())) return {};
  if (it->type() == type) return {};
  return fail(std::string("invalid type: ") + it->type_name() + ", expected " + expected +
              " for `" + key + "`");
}

Status check_url(const json& object) {
  const auto it = object.find("url");
  if (it == object.end()) return {};
  const auto parsed = url::parse(it->get<std::string>());
  if (!parsed) return fail(parsed.error());
  return {};
}

}  // namespace

std::string feed_address(std::string_view endpoint, std::string_view current_version,
                         const Platform& platform) {
  const auto parsed = url::parse(endpoint);
  std::string address = parsed ? parsed->href() : std::string(endpoint);
  const std::string version = encode_version(current_version);
  replace_all(address, "%7B%7Bcurrent_version%7D%7D", version);
  replace_all(address, "%7B%7Btarget%7D%7D", platform.target);
  replace_all(address, "%7B%7Barch%7D%7D", platform.arch);
  replace_all(address, "%7B%7Bbundle_type%7D%7D", platform.bundle_type);
  replace_all(address, "{{current_version}}", version);
  replace_all(address, "{{target}}", platform.target);
  replace_all(address, "{{arch}}", platform.arch);
  replace_all(address, "{{bundle_type}}", platform.bundle_type);
  return address;
}

Result<Manifest> read_manifest(const json& value) {
  if (!value.is_object()) {
    return fail(std::string("invalid type: ") + value.type_name() +
                ", expected a release manifest object");
  }
  const bool has_version = value.contains("version"), has_name = value.contains("name");
  if (has_version && has_name) return fail("duplicate field `version`");
  if (!has_version && !has_name) return fail("missing field `version`");
  const char* version_key = has_version ? "version" : "name";
  if (auto ok = expect(value, version_key, json::value_t::string, false, "a string"); !ok) {
    return fail(ok.error());
  }
  auto version = parse_version(value[version_key].get<std::string>());
  if (!version) return fail(version.error());

  for (const char* key : {"notes", "pub_date"}) {
    if (auto ok = expect(value, key, json::value_t::string, true, "a string"); !ok) {
      return fail(ok.error());
    }
  }
  if (auto ok = expect(value, "platforms", json::value_t::object, true, "a map"); !ok) {
    return fail(ok.error());
  }
  for (const char* key : {"url", "signature"}) {
    if (auto ok = expect(value, key, json::value_t::string, false, "a string"); !ok) {
      return fail(ok.error());
    }
  }
  if (auto ok = check_url(value); !ok) return fail(ok.error());

  Manifest manifest;
  manifest.version = std::move(*version);
  const auto platforms = value.find("platforms");
  if (platforms != value.end() && !platforms->is_null()) {
    manifest.platforms.emplace();
    for (const auto& [key, entry] : platforms->items()) {
      if (!entry.is_object()) {
        return fail(std::string("invalid type: ") + entry.type_name() +
                    ", expected a platform entry for `" + key + "`");
      }
      for (const char* field : {"url", "signature"}) {
        if (!entry.contains(field)) return fail(std::string("missing field `") + field + "`");
        if (auto ok = expect(entry, field, json::value_t::string, false, "a string"); !ok) {
          return fail(ok.error());
        }
      }
      if (auto ok = check_url(entry); !ok) return fail(ok.error());
      (*manifest.platforms)[key] = {entry["url"].get<std::string>(),
                                    entry["signature"].get<std::string>()};
    }
  }

  if (const auto it = value.find("pub_date"); it != value.end() && it->is_string()) {
    if (auto ok = check_rfc3339(it->get_ref<const std::string&>()); !ok) {
      return fail("invalid value for `pub_date`: " + ok.error());
    }
    manifest.pub_date = it->get<std::string>();
  }

  // A static manifest's top-level url and signature are ignored.
  if (!manifest.platforms) {
    if (!value.contains("url")) return fail(std::string(kNoUrl));
    if (!value.contains("signature")) return fail(std::string(kNoSignature));
    manifest.package = {value["url"].get<std::string>(), value["signature"].get<std::string>()};
  }
  if (const auto it = value.find("notes"); it != value.end() && it->is_string()) {
    manifest.notes = it->get<std::string>();
  }
  manifest.raw = value;
  return manifest;
}

Result<std::optional<Manifest>> fetch_manifest(const Updater& updater) {
  std::optional<std::string> remembered;
  for (const auto& endpoint : updater.settings.endpoints) {
    const std::string address = feed_address(endpoint, updater.current_version, updater.platform);
    const auto parsed = url::parse(address);
    if (!parsed) return fail(parsed.error());

    net::Request request;
    request.url = parsed->href();
    request.headers = {{"Accept", "application/json"}};
    request.accept_invalid_certificates = updater.settings.accept_invalid_certificates;
    request.accept_invalid_host_names = updater.settings.accept_invalid_host_names;

    long status = 0;
    bool answered = false;
    std::string body;
    const auto got = net::get(
        request,
        [&](const net::Head& head) {
          answered = true;
          status = head.status;
          return status >= 200 && status < 300 && status != 204;
        },
        [&](std::string_view chunk) -> Status {
          if (body.size() + chunk.size() > kMaxFeedBytes) {
            return fail("the feed answer is larger than 1 MiB");
          }
          body.append(chunk);
          return {};
        });
    if (!got) {
      // No answer at all: remembered, the next address may do better. A body that broke off
      // fails the check.
      if (!answered) {
        remembered = got.error();
        continue;
      }
      return fail(got.error());
    }
    status = got->status;
    if (status < 200 || status >= 300) continue;
    if (status == 204) return std::optional<Manifest>{};

    json value;
    try {
      value = json::parse(body);
    } catch (const json::exception& e) {
      return fail("error decoding response body: " + json_error_text(e));
    }
    auto manifest = read_manifest(value);
    if (!manifest) {
      remembered = manifest.error();
      continue;
    }
    // Accepted: whatever this manifest holds for us decides the check; no later address is asked.
    return std::optional<Manifest>(std::move(*manifest));
  }
  if (remembered) return fail(*remembered);
  return fail(std::string(kNoValidRelease));
}

}  // namespace qor::update
