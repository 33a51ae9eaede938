/*
 * Prepares the main window: the stored run mode gives its first address, the monitor and work
 * areas its size, and a saved state its placement. Setup reports success only after the window
 * exists and `started` has run. workspace_address makes the same address choice again later, from
 * a fresh read of the file. The arithmetic at the top serves the log line about sizes:
 * shortest_number splits a double into mantissa and exponent, then hands whole values to
 * integer_digits and the others to fraction_digits, both exact through Big.
 */
#include "app/setup.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <utility>
#include <vector>

#include "app/window_fit.h"
#include "app/window_state.h"
#include "common/log.h"
#include "mode/home.h"
#include "url/url.h"

namespace qor::app {

namespace {

// Just enough of an unsigned big integer for exact decimal digits of a double.
class Big {
 public:
  explicit Big(std::uint64_t value = 0) {
    for (; value; value >>= 32) limbs_.push_back(static_cast<std::uint32_t>(value));
  }
  // The factor must not be zero, which would leave zero limbs on top. The carry fits: (2^32 - 1)^2
  // + 2^32 - 1 is below 2^64.
  Big& mul(std::uint32_t factor) {
    std::uint64_t carry = 0;
    for (auto& limb : limbs_) {
      carry += std::uint64_t{limb} * factor;
      limb = static_cast<std::uint32_t>(carry);
      carry >>= 32;
    }
    if (carry) limbs_.push_back(static_cast<std::uint32_t>(carry));
    return *this;
  }
  Big& shl(int bits) {
    // A 32-bit one can move by 31 places at most, so larger shifts go in steps: 70 becomes 31, 31
    // and 8.
    for (; bits >= 31; bits -= 31) mul(1u << 31);
    return mul(1u << bits);
  }
  Big& add(const Big& other) {
    std::uint64_t carry = 0;
    limbs_.resize(std::max(limbs_.size(), other.limbs_.size()));
    for (std::size_t i = 0; i < limbs_.size(); ++i) {
      carry += std::uint64_t{limbs_[i]} + (i < other.limbs_.size() ? other.limbs_[i] : 0);
      limbs_[i] = static_cast<std::uint32_t>(carry);
      carry >>= 32;
    }
    if (carry) limbs_.push_back(static_cast<std::uint32_t>(carry));
    return *this;
  }
  // Only for other <= *this.
  Big& sub(const Big& other) {
    std::int64_t borrow = 0;
    for (std::size_t i = 0; i < limbs_.size(); ++i) {
      // A negative difference wraps to the right limb and borrows one from the next: limbs {0, 1}
      // minus {1} give {0xFFFFFFFF, 0}, and trim drops the zero.
      borrow += std::int64_t{limbs_[i]} - (i < other.limbs_.size() ? other.limbs_[i] : 0);
      limbs_[i] = static_cast<std::uint32_t>(borrow);
      borrow = borrow < 0 ? -1 : 0;
    }
    trim();
    return *this;
  }
  // Divides in place and returns the remainder.
  std::uint32_t div(std::uint32_t divisor) {
    std::uint64_t rest = 0;
    for (auto i = limbs_.size(); i-- > 0;) {
      // Going down from the top limb keeps `rest` below the divisor, so the shifted value fits 64
      // bits and each quotient fits one limb.
      rest = rest << 32 | limbs_[i];
      limbs_[i] = static_cast<std::uint32_t>(rest / divisor);
      rest %= divisor;
    }
    trim();
    return static_cast<std::uint32_t>(rest);
  }
  bool zero() const { return limbs_.empty(); }
  friend int compare(const Big& a, const Big& b) {
    if (a.limbs_.size() != b.limbs_.size()) return a.limbs_.size() < b.limbs_.size() ? -1 : 1;
    for (auto i = a.limbs_.size(); i-- > 0;) {
      if (a.limbs_[i] != b.limbs_[i]) return a.limbs_[i] < b.limbs_[i] ? -1 : 1;
    }
    return 0;
  }

 private:
  void trim() {
    while (!limbs_.empty() && limbs_.back() == 0) limbs_.pop_back();
  }
  // Least significant limb first, with no zero limb on top between calls; zero is therefore the
  // empty vector. zero() and compare, which lets the longer number win, depend on it.
  std::vector<std::uint32_t> limbs_;
};

Big sum(Big a, const Big& b) {
  return a.add(b);
}

// A whole number's exact digits: of several texts equally short, that is the closest one.
std::string integer_digits(std::uint64_t mantissa, int exponent) {
  // The caller has checked that the bits shifted out are zero. For 1280 the exponent is -42, and
  // the shift gives back 1280 exactly.
  if (exponent <= 0) return std::to_string(mantissa >> -exponent);
  Big value(mantissa);
  value.shl(exponent);
  std::string digits;
  while (!value.zero()) {
    const auto chunk = value.div(1000000000);
    char part[10];
    // Chunks come lowest first, and only the top one, after which nothing is left, goes unpadded:
    // 1e18 yields 0, 0 and 1, and needs both zero chunks written as nine digits.
    std::snprintf(part, sizeof part, value.zero() ? "%u" : "%09u", static_cast<unsigned>(chunk));
    digits.insert(0, part);
  }
  return digits;
}

// The fewest digits d1 d2 ... that read back as mantissa * 2^exponent (< 2^53, not whole), and
// the power of ten K with value = 0.d1d2... * 10^K; among equally short ones, the closest, ties
// to even. The value and its rounding interval as exact fractions (Burger and Dybvig's method).
std::pair<std::string, int> fraction_digits(std::uint64_t mantissa, int exponent) {
  // The interval reaches half way to each neighbour; below a power of two the neighbour is nearer.
  const bool nearer_below = mantissa == std::uint64_t{1} << 52 && exponent > -1074;
  // The value is r / s, and up / s and down / s are the half gaps to its neighbours. The extra
  // factor of 2 or 4 keeps these whole: 0.5 starts as r = 2^54, s = 2^55, up = 2, down = 1.
  Big r(mantissa), s(1), up(1), down(1);
  r.shl(nearer_below ? 2 : 1);
  s.shl(-exponent + (nearer_below ? 2 : 1));
  if (nearer_below) up.shl(1);
  // A neighbour's halfway point reads back as this value when the mantissa is even.
  const bool inclusive = mantissa % 2 == 0;
  const auto above = [&](const Big& high) {
    const int c = compare(high, s);
    return inclusive ? c >= 0 : c > 0;
  };
  const double value = std::ldexp(static_cast<double>(mantissa), exponent);
  // Only an estimate, since log10 rounds. The two loops below correct it with exact comparisons.
  int k = static_cast<int>(std::ceil(std::log10(value)));
  const auto scale = [](Big& b, int times) {
    for (; times > 0; --times) b.mul(10);
  };
  if (k >= 0) {
    scale(s, k);
  } else {
    for (Big* b : {&r, &up, &down}) scale(*b, -k);
  }
  // The estimate may be one off either way.
  while (above(sum(r, up))) {
    // Here the upper bound reaches 10^k, so k was too small. With 0.1, log10 rounds to -1; the
    // exact test raises k to 0, which gives digits "1" and the text 0.1.
    s.mul(10);
    ++k;
  }
  for (;;) {
    Big next_r = r, next_up = up;
    // Stops once ten times the upper bound reaches s. Scaling further would break the limit that
    // keeps each digit below ten; stopping earlier could give a leading zero.
    if (above(sum(next_r.mul(10), next_up.mul(10)))) break;
    r = next_r;
    up = next_up;
    down.mul(10);
    --k;
  }
  std::string digits;
  for (;;) {
    for (Big* b : {&r, &up, &down}) b->mul(10);
    int digit = 0;
    // What was left before the scaling is below s, so this subtracts at most nine times.
    for (; compare(r, s) >= 0; ++digit) r.sub(s);
    // low_ends means the digits so far already read back as the value; high_ends means they do
    // with the last digit raised by one. If neither holds, another digit is needed.
    const int low_cmp = compare(r, down);
    const bool low_ends = inclusive ? low_cmp <= 0 : low_cmp < 0;
    const bool high_ends = above(sum(r, up));
    if (!low_ends && !high_ends) {
      digits += static_cast<char>('0' + digit);
      continue;
    }
    if (low_ends && high_ends) {
      // Both endings read back, so the remainder picks the closer one. Raising cannot turn a 9
      // into ten: after a 9, r + up stays too small for high_ends.
      const int half = compare(sum(r, r), s);
      if (half > 0 || (half == 0 && digit % 2 == 1)) ++digit;
    } else if (high_ends) {
      ++digit;
    }
    digits += static_cast<char>('0' + digit);
    return {digits, k};
  }
}

}  // namespace

std::string shortest_number(double value) {
  if (std::isnan(value)) return std::signbit(value) ? "-nan" : "nan";
  const std::string sign = std::signbit(value) ? "-" : "";
  if (std::isinf(value)) return sign + "inf";
  if (value == 0) return sign + "0";
  std::uint64_t bits = 0;
  std::memcpy(&bits, &value, sizeof bits);
  const int biased = static_cast<int>(bits >> 52 & 0x7FF);
  std::uint64_t mantissa = bits & ((std::uint64_t{1} << 52) - 1);
  if (biased > 0) mantissa |= std::uint64_t{1} << 52;
  // value = mantissa * 2^exponent
  const int exponent = std::max(biased, 1) - 1075;
  // The bound on the exponent keeps the shift below 64 bits; the mantissa is under 2^53, so a
  // value beyond that bound is a fraction anyway.
  const bool whole =
      exponent >= 0 || (exponent > -64 && (mantissa & ((std::uint64_t{1} << -exponent) - 1)) == 0);
  if (whole) return sign + integer_digits(mantissa, exponent);
  const auto [digits, k] = fraction_digits(mantissa, exponent);
  // With k at zero or below, zeros fill the places after the point: digits "5" and k = -1 give
  // 0.05. Otherwise there are more than k digits, because an integer lies at least a full gap away
  // from a fraction.
  if (k <= 0) return sign + "0." + std::string(-k, '0') + digits;
  return sign + digits.substr(0, k) + "." + digits.substr(k);
}

// Monitor pixels are divided by the scale first. 1920 x 1080 at scale 1.5 becomes 1280 x 720, and
// 92 % of that is 1177.6 x 662.4, inside both limits; `room` may still shrink it.
WindowSize window_size(const std::optional<shell::Monitor>& monitor,
                       const std::optional<shell::Size>& room) {
  if (!monitor) return {within(kDefaultWindowSize, room), std::nullopt};
  const double screen_w = monitor->width / monitor->scale;
  const double screen_h = monitor->height / monitor->scale;
  // Lower bound first, then the upper one, then what the screen can hold.
  const auto [w, h] = within(
      {std::min(std::max(screen_w * 0.92, kMinWindowSize.width), kDefaultWindowSize.width),
       std::min(std::max(screen_h * 0.92, kMinWindowSize.height), kDefaultWindowSize.height)},
      room);
  return {{w, h},
          "屏幕 " + shortest_number(screen_w) + "x" + shortest_number(screen_h) + " → 窗口 " +
              shortest_number(w) + "x" + shortest_number(h)};
}

FirstAddress first_address(const mode::ModeConfig& mode, const config::BuiltInConfig& config) {
  if (mode.mode != "server") return {std::string(config::kSettingsPageUrl), std::nullopt};
  const auto server = url::parse(mode.server_url);
  if (server.ok()) return {server->href(), std::nullopt};
  const auto fallback = url::parse(config.default_server_url);
  // The reason returned is the stored address's. A default that does not parse either is passed on
  // as written, so the caller still gets an address.
  return {fallback.ok() ? fallback->href() : config.default_server_url, server.error()};
}

// Reads the file at each call, so a changed mode counts without a restart. Unlike setup, it logs
// nothing when a fallback was used.
std::optional<std::string> workspace_address(const config::BuiltInConfig& config) {
  const auto loaded = mode::read_config(mode::qor_home(), config.default_server_url);
  if (loaded.config.mode != "server") return std::nullopt;
  return first_address(loaded.config, config).address;
}

shell::WindowOptions main_window_options(const config::BuiltInConfig& config,
                                         const std::string& address, shell::Size size,
                                         std::vector<std::string> page_scripts) {
  return {"main",         config.identity.product_name, address, size,
          kMinWindowSize, std::move(page_scripts)};
}

Status setup(shell::Shell& shell, const config::BuiltInConfig& config,
             std::vector<std::string> page_scripts, const std::function<void()>& started) {
  const auto loaded = mode::read_config(mode::qor_home(), config.default_server_url);
  const auto first = first_address(loaded.config, config);
  // Otherwise the failure page would name the built-in server with no word of what was stored.
  if (loaded.unusable) {
    log_line(std::string(kUnusableFile) + "（" + *loaded.unusable + "）" +
             std::string(kFallbackTo) + first.address);
  } else if (first.fallback) {
    log_line(std::string(kUnusableAddress) + "（" + *first.fallback + "）" +
             std::string(kFallbackTo) + first.address);
  }
  // Read once, so that the size limit and the restored placement are judged against the same set
  // of screens.
  const auto screens = shell.work_areas();
  const auto room = opening_room(screens);
  const WindowSize size = window_size(shell.primary_monitor(), room);
  if (size.log) log_line(*size.log);
  auto main_window = main_window_options(config, first.address, size.size, std::move(page_scripts));
  // The minimum shrinks with the screen too; otherwise it could demand more than the size just
  // fitted. It must be set before the next step, which passes it to restorable.
  main_window.min_size = within(kMinWindowSize, room);
  main_window.placement = restorable(load_window_state(window_state_path(shell.storage_folder())),
                                     screens, main_window.min_size);
  // On failure `started` is not called, so no update run begins without a main window.
  if (auto created = shell.create_window(main_window); !created) return created;
  if (started) started();
  return {};
}

}  // namespace qor::app
