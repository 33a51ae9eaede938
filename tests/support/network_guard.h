// Keeps a test program on this machine: it runs in a network namespace of its own in which only
// the loopback interface exists, so that any attempt to reach another address fails at once. The
// kernel counts such attempts (no route), and a test that made one fails.
#pragma once

#include <cstdint>
#include <string>

namespace qor::test {

// Enters the namespace; call first thing in main, before any thread exists (a namespace is per
// thread). False, with the reason in `why`, when none can be made here.
bool enter_loopback_namespace(std::string* why);

// True when this process runs inside the namespace that enter_loopback_namespace made.
bool network_guarded();

// Attempts to reach a non-loopback address (IPv4 and IPv6) made in this namespace so far.
std::uint64_t attempts_outside_loopback();

}  // namespace qor::test
