#include "network_guard.h"

#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <vector>

namespace qor::test {

namespace {

bool guarded = false;

bool bring_up_loopback(std::string* why) {
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    *why = std::string("socket: ") + std::strerror(errno);
    return false;
  }
  ifreq request{};
  std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
  bool up = ::ioctl(fd, SIOCGIFFLAGS, &request) == 0;
  if (up) {
    request.ifr_flags = static_cast<short>(request.ifr_flags | IFF_UP);
    up = ::ioctl(fd, SIOCSIFFLAGS, &request) == 0;
  }
  if (!up) *why = std::string("bringing up lo: ") + std::strerror(errno);
  ::close(fd);
  return up;
}

// The value under `name` in the kernel's IPv4 table: a header line of names, then one of values.
std::uint64_t ip_counter(const std::string& name) {
  std::ifstream in("/proc/net/snmp");
  std::string names, values;
  while (std::getline(in, names) && std::getline(in, values)) {
    if (!names.starts_with("Ip: ")) continue;
    std::istringstream n(names), v(values);
    std::string key, value;
    while (n >> key && v >> value) {
      if (key == name) return std::stoull(value);
    }
  }
  return 0;
}

// The value under `name` in the kernel's IPv6 table: one "name value" pair per line.
std::uint64_t ip6_counter(const std::string& name) {
  std::ifstream in("/proc/net/snmp6");
  std::string key;
  std::uint64_t value = 0;
  while (in >> key >> value) {
    if (key == name) return value;
  }
  return 0;
}

}  // namespace

bool enter_loopback_namespace(std::string* why) {
  if (::unshare(CLONE_NEWNET) != 0) {
    *why = std::string("unshare(CLONE_NEWNET): ") + std::strerror(errno) + " (needs root)";
    return false;
  }
  guarded = bring_up_loopback(why);
  return guarded;
}

bool network_guarded() {
  return guarded;
}

std::uint64_t attempts_outside_loopback() {
  // Inside the namespace every other address has no route; the kernel counts each connect and
  // send that finds none.
  return ip_counter("OutNoRoutes") + ip6_counter("Ip6OutNoRoutes");
}

}  // namespace qor::test
