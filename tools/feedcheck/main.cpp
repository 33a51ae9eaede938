// feedcheck: asks update feed addresses exactly as the client does and prints the outcome as one
// JSON line. For release managers, before a release is announced.
#include <cstdio>
#include <cstring>
#include <iostream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "build_settings.h"
#include "platform/platform.h"
#include "update/package.h"
#include "update/updater.h"
#include "update/version.h"

namespace {

constexpr const char* kUsage =
    "usage: feedcheck [--current VERSION] [--target T --arch A] [--download [--pubkey KEY]] "
    "URL...\n"
    "  Asks the feed addresses in order, as the client would, and prints one JSON line:\n"
    "  {\"status\":\"current\"}, {\"status\":\"available\",...} or {\"error\":...}.\n"
    "  With --download, a newer release's package is downloaded and verified exactly as the\n"
    "  client does (with the built-in public key, or KEY: base64 of a minisign .pub file; its\n"
    "  signed version and platform must be the feed's, newer than --current and this build's),\n"
    "  and the line is {\"verified\":true,\"bytes\":N} or {\"error\":...}. Nothing is installed.\n"
    "  Exit status 0 when the check worked, 2 when it failed.\n";

int usage(const char* problem) {
  if (problem) std::fprintf(stderr, "feedcheck: %s\n", problem);
  std::fputs(kUsage, stderr);
  return 64;
}

void print(const nlohmann::ordered_json& line) {
  std::cout << line.dump() << std::endl;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace qor;
  update::Updater updater;
  updater.current_version = build::kVersion;
  updater.platform = platform::feed_platform();
  updater.settings.public_key = build::kUpdatePublicKey;
  updater.settings.accept_unversioned_packages = build::kAcceptUnversionedPackages;
  bool download = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const bool has_value = i + 1 < argc;
    if (arg == "--help" || arg == "-h") return usage(nullptr), 0;
    if (arg == "--download") {
      download = true;
    } else if (arg == "--current" || arg == "--target" || arg == "--arch" || arg == "--pubkey") {
      if (!has_value) return usage((arg + " needs a value").c_str());
      const std::string value = argv[++i];
      if (arg == "--current") updater.current_version = value;
      if (arg == "--target") updater.platform.target = value;
      if (arg == "--arch") updater.platform.arch = value;
      if (arg == "--pubkey") updater.settings.public_key = value;
    } else if (arg.starts_with("--")) {
      return usage(("unknown option " + arg).c_str());
    } else {
      updater.settings.endpoints.push_back(arg);
    }
  }
  if (updater.settings.endpoints.empty()) return usage("no feed address given");
  if (auto current = update::parse_version(updater.current_version); !current) {
    return usage(("--current: " + current.error()).c_str());
  }

  const auto found = update::check(updater);
  if (!found) {
    print({{"error", found.error()}});
    return 2;
  }
  if (!*found) {
    print({{"status", "current"}});
    return 0;
  }
  const update::Release& r = **found;
  if (download) {
    const auto package = update::download(r, updater.settings.public_key);
    if (!package) {
      print({{"error", package.error()}});
      return 2;
    }
    print({{"verified", true}, {"bytes", package->size()}});
    return 0;
  }
  const auto or_null = [](const std::optional<std::string>& s) {
    return s ? nlohmann::ordered_json(*s) : nlohmann::ordered_json(nullptr);
  };
  print({{"status", "available"},
         {"version", r.version},
         {"notes", or_null(r.notes)},
         {"pub_date", or_null(r.pub_date)},
         {"url", r.download_url},
         {"signature", r.signature}});
  return 0;
}
