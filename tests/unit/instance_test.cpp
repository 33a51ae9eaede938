// One client per user and home: the first claim holds, later launches hand over to it, a client
// that is gone leaves nothing that blocks, launches at the same moment leave one client, places
// that others could tamper with are refused, and peers get nothing but "raise the window". The
// same claim on Linux and macOS; only where it lives differs.
#include "platform/instance.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <barrier>
#include <functional>
#include <optional>
#include <thread>
#include <vector>

#include "files.h"
#include "this_system.h"

namespace qor::platform {
namespace {

using namespace std::chrono_literals;
using test::TempDir;
namespace fs = std::filesystem;

const char* role_name(Claim::Role role) {
  switch (role) {
    case Claim::First:
      return "First";
    case Claim::HandedOver:
      return "HandedOver";
    case Claim::NoAnswer:
      return "NoAnswer";
    case Claim::Unguarded:
      return "Unguarded";
  }
  return "?";
}

// The running client in a test: a claim that counts the launches it was asked to present for.
struct Running {
  explicit Running(Claim c) : claim(std::move(c)) {
    EXPECT_EQ(claim.role, Claim::First) << claim.why;
    if (claim.held) {
      EXPECT_TRUE(claim.held->serve([this] { ++presented; }).ok());
    }
  }
  // The request is answered before `present` runs, so a count is waited for.
  bool presented_reaches(int n) const {
    for (auto until = std::chrono::steady_clock::now() + 5s;
         std::chrono::steady_clock::now() < until; std::this_thread::sleep_for(5ms)) {
      if (presented == n) return true;
    }
    return false;
  }
  Claim claim;
  std::atomic<int> presented{0};
};

// "nobody".
constexpr uid_t kOtherUser = test::kMacOS ? static_cast<uid_t>(-2) : 65534;

// The socket files in `dir`.
std::vector<fs::path> sockets_in(const fs::path& dir) {
  std::vector<fs::path> out;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(dir, ec)) {
    if (entry.path().extension() == ".sock") out.push_back(entry.path());
  }
  return out;
}

// A connected socket to `path`, or -1.
int connect_to(const fs::path& path) {
  const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
#if defined(SO_NOSIGPIPE)
  const int on = 1;
  setsockopt(fd, SOL_SOCKET, SO_NOSIGPIPE, &on, sizeof on);
#endif
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// Sends `bytes` and returns what comes back before the peer closes or 2 s pass.
std::string talk(int fd, std::string_view bytes) {
#if defined(MSG_NOSIGNAL)
  (void)!send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
#else
  (void)!send(fd, bytes.data(), bytes.size(), 0);
#endif
  const timeval limit{2, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  std::string got;
  char buf[64];
  ssize_t n;
  while ((n = recv(fd, buf, sizeof buf, 0)) > 0) got.append(buf, static_cast<std::size_t>(n));
  return got;
}

// Runs `body` in a child process, as `uid` when given; its exit status.
int in_child(const std::function<int()>& body, std::optional<uid_t> uid = std::nullopt) {
  const pid_t pid = fork();
  if (pid == 0) {
    if (uid && (setgid(*uid) != 0 || setuid(*uid) != 0)) _exit(99);
    _exit(body());
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

class Instance : public testing::Test {
 protected:
  InstanceOptions options(std::chrono::milliseconds wait = 5s) const {
    return {runtime_.path().string(), temp_.path().string(), wait};
  }
  Claim claim(const fs::path& home) const { return claim_instance(home.string(), options()); }
  fs::path claims_dir() const { return runtime_ / "qor-desktop"; }

  TempDir runtime_, temp_, homes_;
};

TEST_F(Instance, HomesThatNameOneDirectoryAreOneClient) {
  fs::create_directories(homes_ / "a");
  fs::create_directory_symlink(homes_ / "a", homes_ / "link-to-a");
  Running first(claim(homes_ / "a"));

  const Claim::Role same = Claim::HandedOver;
  // The Mac's volumes ignore letter case unless made otherwise: "A" is "a" there.
  const Claim::Role other_case = test::kMacOS ? same : Claim::First;
  struct Case {
    std::string home;
    Claim::Role role;
  } cases[] = {
      {"a", same},         {"a/", same},        {"./a/.", same},       {"gone/../a", same},
      {"link-to-a", same}, {"b", Claim::First}, {"a/b", Claim::First}, {"A", other_case},
  };
  int handed_over = 0;
  for (const auto& c : cases) {
    // Each First is released at once, so no case depends on another.
    const Claim later = claim((homes_ / c.home).string());
    EXPECT_STREQ(role_name(later.role), role_name(c.role)) << c.home << ": " << later.why;
    if (c.role == Claim::HandedOver) ++handed_over;
  }
  EXPECT_TRUE(first.presented_reaches(handed_over)) << first.presented;
  // Also from the same home spelled relative to the working directory.
  const fs::path cwd = fs::current_path();
  fs::current_path(homes_.path());
  EXPECT_EQ(claim_instance("a", options()).role, same);
  fs::current_path(cwd);
}

TEST_F(Instance, ALaunchWaitsForTheClientToServeAndGivesUpWhenItNeverDoes) {
  Claim first = claim(homes_ / "a");
  ASSERT_EQ(first.role, Claim::First) << first.why;

  // Requests made while the client is still starting are answered once it serves.
  Claim::Role early = Claim::Unguarded;
  std::thread launch([&] { early = claim(homes_ / "a").role; });
  std::this_thread::sleep_for(200ms);
  std::atomic<int> presented{0};
  ASSERT_TRUE(first.held->serve([&] { ++presented; }).ok());
  launch.join();
  EXPECT_STREQ(role_name(early), "HandedOver");

  // A holder that never serves: the launch ends after its wait instead of starting a second client.
  Claim silent = claim(homes_ / "b");
  ASSERT_EQ(silent.role, Claim::First);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_STREQ(role_name(claim_instance((homes_ / "b").string(), options(300ms)).role), "NoAnswer");
  const auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_GE(waited, 300ms);
  EXPECT_LT(waited, 3s);
}

TEST_F(Instance, AClientThatIsGoneLeavesNothingThatBlocksTheNext) {
  const fs::path home = homes_ / "a";
  { Running released(claim(home)); }
  EXPECT_TRUE(sockets_in(claims_dir()).empty()) << "a client that ends removes its socket";

  // A client killed while it serves: its socket stays behind, its lock goes with the process.
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  struct Child {
    pid_t pid;
    void end() {
      if (pid <= 0) return;
      kill(pid, SIGKILL);
      waitpid(std::exchange(pid, -1), nullptr, 0);
    }
    ~Child() { end(); }
  } crashed{fork()};
  if (crashed.pid == 0) {
    Claim held = claim(home);
    const bool serving = held.role == Claim::First && held.held->serve([] {}).ok();
    (void)!write(ready[1], serving ? "r" : "f", 1);
    pause();
    _exit(0);
  }
  char r = 0;
  ASSERT_EQ(read(ready[0], &r, 1), 1);
  close(ready[0]);
  close(ready[1]);
  ASSERT_EQ(r, 'r');
  EXPECT_EQ(claim(home).role, Claim::HandedOver) << "another process holds the claim";
  crashed.end();
  ASSERT_EQ(sockets_in(claims_dir()).size(), 1u);
  const fs::path socket_path = sockets_in(claims_dir())[0];

  // What a crash leaves at the socket's path, and whatever else may lie there, is taken over.
  const std::function<void()> leftovers[] = {
      [] {},
      [&] { test::write_file(socket_path, "not a socket"); },
  };
  for (const auto& leave : leftovers) {
    leave();
    Running next(claim(home));
    EXPECT_EQ(claim(home).role, Claim::HandedOver);
    EXPECT_TRUE(next.presented_reaches(1));
  }
}

TEST_F(Instance, LaunchesAtTheSameMomentLeaveOneClient) {
  constexpr int kLaunches = 8;
  for (int round = 0; round < 5; ++round) {
    const fs::path home = homes_ / ("home" + std::to_string(round));
    std::barrier start(kLaunches);
    std::atomic<int> first{0}, handed_over{0}, presented{0};
    std::vector<Claim> claims(kLaunches);
    std::vector<std::thread> launches;
    for (int i = 0; i < kLaunches; ++i) {
      launches.emplace_back([&, i] {
        start.arrive_and_wait();
        claims[i] = claim(home);
        if (claims[i].role == Claim::First) {
          ++first;
          EXPECT_TRUE(claims[i].held->serve([&] { ++presented; }).ok());
        }
        if (claims[i].role == Claim::HandedOver) ++handed_over;
      });
    }
    for (auto& t : launches) t.join();
    EXPECT_EQ(first, 1) << "round " << round;
    EXPECT_EQ(handed_over, kLaunches - 1) << "round " << round;
    for (auto until = std::chrono::steady_clock::now() + 5s;
         presented != kLaunches - 1 && std::chrono::steady_clock::now() < until;) {
      std::this_thread::sleep_for(5ms);
    }
    EXPECT_EQ(presented, kLaunches - 1) << "round " << round;
  }
}

TEST_F(Instance, PlacesOthersCouldTamperWithAreRefused) {
  if (geteuid() != 0) GTEST_SKIP() << "planting another user's files needs root";
  const std::string mine = "qor-desktop-" + std::to_string(geteuid());
  TempDir scratch;
  const fs::path temp = scratch / "tmp";
  const fs::path private_elsewhere = scratch / "elsewhere";
  enum Where { Runtime, Temp, Nowhere };
  struct Case {
    std::string name;
    std::optional<std::string> runtime;  // a directory made under the scratch one; see below
    std::function<void()> plant;         // under the temporary directory
    Where where;
  } cases[] = {
      {"a fresh private directory under a sticky /tmp", std::nullopt, [] {}, Temp},
      {"the runtime directory first", "run", [] {}, Runtime},
      {"a link planted in its place", std::nullopt,
       [&] { fs::create_directory_symlink(private_elsewhere, temp / mine); }, Nowhere},
      {"a directory of another user", std::nullopt,
       [&] {
         fs::create_directory(temp / mine);
         fs::permissions(temp / mine, fs::perms::owner_all);
         ASSERT_EQ(chown((temp / mine).c_str(), kOtherUser, kOtherUser), 0);
       },
       Nowhere},
      {"a directory others may enter", std::nullopt,
       [&] {
         fs::create_directory(temp / mine);
         fs::permissions(temp / mine,
                         fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
       },
       Nowhere},
      {"a file in its place", std::nullopt, [&] { test::write_file(temp / mine, ""); }, Nowhere},
      {"a temporary directory anyone may rename in", std::nullopt,
       [&] { fs::permissions(temp, fs::perms::all); }, Nowhere},
      {"a relative runtime directory", "relative", [] {}, Temp},
      {"a runtime directory of another user", "other",
       [&] { ASSERT_EQ(chown((scratch / "other").c_str(), kOtherUser, kOtherUser), 0); }, Temp},
      {"a runtime directory anyone may write to", "open",
       [&] { fs::permissions(scratch / "open", fs::perms::all); }, Temp},
      {"a runtime directory too deep for a socket's path", std::string(120, 'd'), [] {}, Temp},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(temp);
    fs::remove_all(private_elsewhere);
    fs::create_directories(private_elsewhere);
    fs::permissions(private_elsewhere, fs::perms::owner_all);
    fs::create_directories(temp);
    fs::permissions(temp, fs::perms::all | fs::perms::sticky_bit);
    InstanceOptions options{std::nullopt, temp.string(), 1s};
    if (c.runtime) {
      fs::remove_all(scratch / *c.runtime);
      fs::create_directories(scratch / *c.runtime);
      fs::permissions(scratch / *c.runtime, fs::perms::owner_all);
      options.runtime_dir = (scratch / *c.runtime).string();
      // Relative to the working directory, where it lies, and still to be ignored.
      if (*c.runtime == "relative") options.runtime_dir = fs::relative(*options.runtime_dir);
    }
    c.plant();

    Claim got = claim_instance((homes_ / "a").string(), options);
    switch (c.where) {
      case Runtime:
        EXPECT_EQ(got.role, Claim::First) << got.why;
        EXPECT_EQ(sockets_in(*options.runtime_dir + "/qor-desktop").size(), 1u);
        break;
      case Temp:
        EXPECT_EQ(got.role, Claim::First) << got.why;
        EXPECT_EQ(sockets_in(temp / mine).size(), 1u);
        EXPECT_EQ(fs::status(temp / mine).permissions(), fs::perms::owner_all);
        break;
      case Nowhere:
        EXPECT_EQ(got.role, Claim::Unguarded);
        EXPECT_NE(got.why.find(temp.string()), std::string::npos) << got.why;
        EXPECT_TRUE(sockets_in(private_elsewhere).empty());
        break;
    }
  }
}

TEST_F(Instance, APeerGetsNothingButTheOneRequestFromTheSameUser) {
  const fs::path home = homes_ / "a";
  Running first(claim(home));
  ASSERT_EQ(sockets_in(claims_dir()).size(), 1u);
  const fs::path socket_path = sockets_in(claims_dir())[0];

  for (const std::string& request :
       std::vector<std::string>{"quit\n", "present", "PRESENT\n", "presenT\n", "\npresent\n",
                                std::string(1 << 16, 'p')}) {
    const int fd = connect_to(socket_path);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(talk(fd, request), "") << request.substr(0, 20);
    close(fd);
  }

  // Another user who can reach the socket is refused by its credentials alone.
  if (geteuid() == 0) {
    chmod(runtime_.path().c_str(), 0711);
    chmod(claims_dir().c_str(), 0711);
    chmod(socket_path.c_str(), 0777);
    const int status = in_child(
        [&] {
          const int fd = connect_to(socket_path);
          if (fd < 0) return 2;
          return talk(fd, "present\n").empty() ? 0 : 1;
        },
        kOtherUser);
    EXPECT_EQ(status, 0) << "2: could not connect; 1: was answered";
    chmod(claims_dir().c_str(), 0700);
    chmod(runtime_.path().c_str(), 0700);
  }

  // A peer that connects and says nothing holds up the next launch only briefly.
  const int silent = connect_to(socket_path);
  ASSERT_GE(silent, 0);
  EXPECT_EQ(claim(home).role, Claim::HandedOver);
  close(silent);
  EXPECT_TRUE(first.presented_reaches(1));
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(first.presented, 1);
}

TEST_F(Instance, TwoUsersEachKeepTheirOwnClient) {
  if (geteuid() != 0) GTEST_SKIP() << "a second user needs root";
  // Both fall back to the shared /tmp; the runtime directory is this user's alone.
  fs::permissions(temp_.path(), fs::perms::all | fs::perms::sticky_bit);
  fs::permissions(homes_.path(), fs::perms::all);
  const fs::path home = homes_ / "shared";
  Running mine(claim(home));
  const int status = in_child(
      [&] {
        const Claim theirs = claim_instance(home.string(), options(1s));
        return theirs.role == Claim::First ? 0 : 10 + theirs.role;
      },
      kOtherUser);
  EXPECT_EQ(status, 0) << "10 + the other user's role";
  EXPECT_EQ(mine.presented, 0);
  EXPECT_TRUE(fs::exists(temp_ / ("qor-desktop-" + std::to_string(kOtherUser))));
}

// The Mac's claim lives in the user's Library folder (its temporary folders are swept): the same
// claim there, and the temporary directory only for a home folder without that folder.
TEST_F(Instance, OnTheMacTheClaimLivesInTheUsersLibraryFolder) {
  TempDir user;
  const fs::path library = user / "Library" / "Application Support";
  fs::create_directories(library);
  fs::permissions(user / "Library", fs::perms::owner_all);
  fs::permissions(library, fs::perms::owner_all);
  for (const std::string& spelling : {user.path().string(), user.path().string() + "/"}) {
    InstanceOptions options = home_instance_options(spelling);
    options.temp_dir = temp_.path().string();
    Claim first = claim_instance((homes_ / "a").string(), options);
    ASSERT_EQ(first.role, Claim::First) << spelling << ": " << first.why;
    ASSERT_TRUE(first.held->serve([] {}).ok());
    EXPECT_EQ(sockets_in(library / "qor-desktop").size(), 1u) << spelling;
    EXPECT_EQ(claim_instance((homes_ / "a").string(), options).role, Claim::HandedOver);
  }

  TempDir bare;
  InstanceOptions options = home_instance_options(bare.path().string());
  options.temp_dir = temp_.path().string();
  fs::permissions(temp_.path(), fs::perms::all | fs::perms::sticky_bit);
  Running fallback(claim_instance((homes_ / "a").string(), options));
  EXPECT_EQ(sockets_in(temp_ / ("qor-desktop-" + std::to_string(geteuid()))).size(), 1u);
  EXPECT_FALSE(fs::exists(bare / "Library"));
}

}  // namespace
}  // namespace qor::platform
