// bench_update: one download + verify + install of an update package with the client's own code,
// as check_update does it without the feed and the restart. bench/run times it and reads its
// peak resident memory.
//
//   bench_update URL PUBLIC_KEY_BASE64 SIGNATURE_BASE64 BUNDLE_PATH
#include <cstdio>

#include "platform/platform.h"
#include "update/install.h"

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: bench_update URL PUBLIC_KEY SIGNATURE BUNDLE_PATH\n");
    return 2;
  }
  qor::update::Release release;
  release.version = "99.0.0";
  release.current_version = "0.0.0";
  release.platform_keys = qor::platform::feed_platform().keys();
  release.download_url = argv[1];
  release.signature = argv[3];
  qor::update::InstallOptions options;
  options.must_contain = "Contents/MacOS/qor-desktop";
  const auto done = qor::update::download_and_install(release, argv[2], argv[4], options);
  if (!done) {
    std::fprintf(stderr, "bench_update: %s\n", done.error().c_str());
    return 1;
  }
  return 0;
}
