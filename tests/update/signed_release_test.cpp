// Which release a trusted comment names, and every way it can name another one.
#include "update/signed_release.h"

#include <gtest/gtest.h>

namespace qor::update {
namespace {

const Expected kExpected{"0.2.2", "0.2.1", {"linux-x86_64-app", "linux-x86_64"}};

TEST(SignedRelease, OnlyTheExpectedReleaseForThisPlatformPasses) {
  const std::string kOlder =
      "The package is signed as version 0.2.0, but the feed offers it as 0.2.2";
  const std::string kUnversioned =
      "The package's signature names no release version, so it cannot be told from an older "
      "release; this build installs only packages signed with their version";
  const std::string kNoPlatform =
      "The package's signature names no platform, so it cannot be told from another platform's "
      "package";
  struct Case {
    std::string comment;
    std::string error;  // empty: passes
  };
  const std::vector<Case> cases = {
      {"timestamp:1\tfile:p.tar.gz\tversion:0.2.2\tplatforms:darwin-x86_64,linux-x86_64", ""},
      {"version:0.2.2\tplatforms:linux-x86_64-app", ""},
      {"timestamp:1\tversion:v0.2.2\tplatforms:linux-x86_64\thashed\tchannel:beta", ""},
      {"timestamp:1\tversion:0.2.0\tplatforms:linux-x86_64", kOlder},
      {"version:0.2.2+7\tplatforms:linux-x86_64",
       "The package is signed as version 0.2.2+7, but the feed offers it as 0.2.2"},
      {"version:0.2.2-rc.1\tplatforms:linux-x86_64",
       "The package is signed as version 0.2.2-rc.1, but the feed offers it as 0.2.2"},
      {"version:zero\tplatforms:linux-x86_64",
       "The package's signature names version \"zero\", which is not a semantic version: "},
      {"version:0.2.2\tplatforms:darwin-x86_64-app,darwin-x86_64",
       "The package is signed for darwin-x86_64-app, darwin-x86_64, not for this platform "
       "(linux-x86_64-app, linux-x86_64)"},
      {"version:0.2.2\tplatforms:linux-x86_64-appx,Linux-x86_64",
       "The package is signed for linux-x86_64-appx, Linux-x86_64, not for this platform "
       "(linux-x86_64-app, linux-x86_64)"},
      {"version:0.2.2", kNoPlatform},
      {"version:0.2.2\tplatforms:,", kNoPlatform},
      {"version:0.2.2\tplatforms:linux-x86_64\tversion:0.2.0",
       "The package's signature names its version twice"},
      {"version:0.2.0\tplatforms:darwin-x86_64\tplatforms:linux-x86_64",
       "The package's signature names its platforms twice"},
      // minisign's own comment, and look-alikes of the form.
      {"timestamp:1767225600\tfile:qor-desktop.tar.gz\thashed", kUnversioned},
      {"timestamp:1 version:0.2.2 platforms:linux-x86_64", kUnversioned},
      {"Version:0.2.2\tplatforms:linux-x86_64", kUnversioned},
      {"", kUnversioned},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.comment);
    const auto got = check_signed_release(c.comment, kExpected);
    if (c.error.empty()) {
      EXPECT_TRUE(got.ok()) << got.error();
    } else {
      ASSERT_FALSE(got.ok());
      EXPECT_TRUE(got.error().starts_with(c.error)) << got.error();
    }
  }
}

TEST(SignedRelease, TheSignedVersionMustBeNewerThanTheRunningOne) {
  const auto got = check_signed_release("version:0.2.1\tplatforms:linux-x86_64",
                                        {"0.2.1", "0.2.1", kExpected.platforms});
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error(),
            "The package is signed as version 0.2.1, which is not newer than the running 0.2.1");
}

TEST(SignedRelease, TheLegacySettingAcceptsOnlyCommentsThatNameNoRelease) {
  Expected legacy = kExpected;
  legacy.accept_unversioned = true;
  EXPECT_TRUE(check_signed_release("timestamp:1\tfile:qor-desktop.tar.gz\thashed", legacy).ok());
  EXPECT_TRUE(check_signed_release("timestamp:1 file:package", legacy).ok());
  // Anything that names a release is held to it.
  EXPECT_FALSE(check_signed_release("timestamp:1\tplatforms:darwin-x86_64", legacy).ok());
  EXPECT_FALSE(check_signed_release("version:0.2.0\tplatforms:linux-x86_64", legacy).ok());
  EXPECT_FALSE(check_signed_release("version:0.2.2\tversion:0.2.2", legacy).ok());
}

}  // namespace
}  // namespace qor::update
