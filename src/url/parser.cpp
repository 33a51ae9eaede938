// The URL Standard's basic URL parser (section "URL parsing") without a state override: the URL
// API's setters are not needed here. Each of the standard's states is one case of the switch in
// parse(), in the standard's order, and each branch carries the number of the step it follows
// ("2.5" is sub-step 5 of that state's step 2), so the two can be read side by side. Steps that
// apply only with a state override are left out, and so are validation errors, which never
// change the result.
#include <algorithm>
#include <cstddef>

#include "common/utf8.h"
#include "url/internal.h"
#include "url/url.h"

namespace qor::url {

namespace {

using detail::EncodeSet;

constexpr int kEof = -1;

// The basic URL parser's states, in the URL Standard's order.
enum class State {
  kSchemeStart,                    // scheme start state
  kScheme,                         // scheme state
  kNoScheme,                       // no scheme state
  kSpecialRelativeOrAuthority,     // special relative or authority state
  kPathOrAuthority,                // path or authority state
  kRelative,                       // relative state
  kRelativeSlash,                  // relative slash state
  kSpecialAuthoritySlashes,        // special authority slashes state
  kSpecialAuthorityIgnoreSlashes,  // special authority ignore slashes state
  kAuthority,                      // authority state
  kHost,                           // host state and hostname state (one set of steps)
  kPort,                           // port state
  kFile,                           // file state
  kFileSlash,                      // file slash state
  kFileHost,                       // file host state
  kPathStart,                      // path start state
  kPath,                           // path state
  kOpaquePath,                     // opaque path state
  kQuery,                          // query state
  kFragment,                       // fragment state
};

bool special_scheme(std::string_view scheme) {
  return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" ||
         scheme == "ftp" || scheme == "file";
}

std::optional<std::uint16_t> default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return std::nullopt;
}

bool is_windows_drive_letter(std::string_view s) {
  return s.size() == 2 && detail::is_ascii_alpha(s[0]) && (s[1] == ':' || s[1] == '|');
}

bool is_normalized_windows_drive_letter(std::string_view s) {
  return is_windows_drive_letter(s) && s[1] == ':';
}

bool starts_with_windows_drive_letter(std::string_view s) {
  if (s.size() < 2 || !is_windows_drive_letter(s.substr(0, 2))) return false;
  return s.size() == 2 || s[2] == '/' || s[2] == '\\' || s[2] == '?' || s[2] == '#';
}

bool equals_lower(std::string_view s, std::string_view lower) {
  return s.size() == lower.size() &&
         std::equal(s.begin(), s.end(), lower.begin(),
                    [](char a, char b) { return detail::ascii_lower(a) == b; });
}

bool is_single_dot(std::string_view s) {
  return s == "." || equals_lower(s, "%2e");
}

bool is_double_dot(std::string_view s) {
  return s == ".." || equals_lower(s, ".%2e") || equals_lower(s, "%2e.") ||
         equals_lower(s, "%2e%2e");
}

// "Shorten a url's path"; a file URL keeps a lone drive letter, so ".." cannot climb above C:.
void shorten_path(Url& url) {
  if (url.scheme == "file" && url.path.size() == 1 &&
      is_normalized_windows_drive_letter(url.path[0])) {
    return;
  }
  if (!url.path.empty()) url.path.pop_back();
}

// Steps 1 to 3 of the basic URL parser, and ill-formed UTF-8 replaced because the URL Standard's
// input is a string of Unicode scalar values. Most inputs need none of it beyond the strip and are
// used in place.
std::string_view preprocess(std::string_view input, std::string& owned) {
  const auto c0_or_space = [](char c) { return static_cast<unsigned char>(c) <= 0x20; };
  while (!input.empty() && c0_or_space(input.front())) input.remove_prefix(1);
  while (!input.empty() && c0_or_space(input.back())) input.remove_suffix(1);
  bool ascii = true, tab_or_newline = false;
  for (char c : input) {
    ascii = ascii && static_cast<unsigned char>(c) < 0x80;
    tab_or_newline = tab_or_newline || c == '\t' || c == '\n' || c == '\r';
  }
  if (!tab_or_newline && (ascii || utf8::valid(input))) return input;
  owned.reserve(input.size());
  for (char c : input) {
    if (c != '\t' && c != '\n' && c != '\r') owned += c;
  }
  if (!ascii && !utf8::valid(owned)) owned = utf8::lossy(owned);
  return owned;
}

// c, at p, and the bytes after it up to the first one for which `more` is false. States whose
// "otherwise, append c" branch would take each of those bytes in turn take the run in one step.
template <class More>
std::string_view run_from(std::string_view input, std::ptrdiff_t p, More more) {
  auto end = static_cast<std::size_t>(p) + 1;
  while (end < input.size() && more(static_cast<unsigned char>(input[end]))) ++end;
  return input.substr(static_cast<std::size_t>(p), end - static_cast<std::size_t>(p));
}

}  // namespace

bool Url::special() const {
  return special_scheme(scheme);
}

Result<Url> parse(std::string_view raw_input, const Url* base) {
  std::string owned;
  const std::string_view input = preprocess(raw_input, owned);
  const auto size = static_cast<std::ptrdiff_t>(input.size());
  Url url;
  // Cached because the path and query states ask for every code point.
  bool special = false, file = false;
  const auto set_scheme = [&](std::string scheme) {
    url.scheme = std::move(scheme);
    special = special_scheme(url.scheme);
    file = url.scheme == "file";
  };
  // Steps 4 to 8; there is no encoding, as every input and output here is UTF-8.
  State state = State::kSchemeStart;
  std::string buffer;
  bool at_sign_seen = false, inside_brackets = false, password_token_seen = false;
  // Non-ASCII code points only ever go to buffers or get percent-encoded, so the machine walks
  // bytes; a multi-byte code point behaves like the same number of non-ASCII "code points".
  std::ptrdiff_t p = 0;
  const auto at = [&](std::ptrdiff_t i) -> int {
    return i >= 0 && i < size ? static_cast<unsigned char>(input[i]) : kEof;
  };
  const auto remaining = [&]() -> std::string_view {
    return p + 1 < size ? input.substr(p + 1) : std::string_view();
  };

  // Step 9: one pass is one run of the state machine. "Decrease pointer by 1" is --p, so that the
  // pass's ++p gives the same code point to the next state.
  for (;; ++p) {
    const int c = at(p);
    switch (state) {
      // scheme start state
      case State::kSchemeStart:
        if (detail::is_ascii_alpha(c)) {  // 1.
          buffer += detail::ascii_lower(static_cast<char>(c));
          state = State::kScheme;
        } else {  // 2.
          state = State::kNoScheme;
          --p;
        }
        break;

      // scheme state
      case State::kScheme:
        if (detail::is_ascii_alpha(c) || detail::is_ascii_digit(c) || c == '+' || c == '-' ||
            c == '.') {  // 1.
          buffer += detail::ascii_lower(static_cast<char>(c));
        } else if (c == ':') {  // 2.
          set_scheme(std::move(buffer));
          buffer.clear();
          if (file) {  // 2.5
            state = State::kFile;
          } else if (special && base && base->scheme == url.scheme) {  // 2.6
            state = State::kSpecialRelativeOrAuthority;
          } else if (special) {  // 2.7
            state = State::kSpecialAuthoritySlashes;
          } else if (remaining().starts_with('/')) {  // 2.8
            state = State::kPathOrAuthority;
            ++p;
          } else {  // 2.9
            // The record keeps an opaque path as the single element of its path list.
            url.opaque_path = true;
            url.path.assign(1, std::string());
            state = State::kOpaquePath;
          }
        } else {  // 3.
          buffer.clear();
          state = State::kNoScheme;
          // "Start over": the pass's ++p brings the pointer to the first code point.
          p = -1;
        }
        break;

      // no scheme state
      case State::kNoScheme:
        if (!base || (base->opaque_path && c != '#')) {  // 1.
          return fail(std::string(kRelativeWithoutBase));
        } else if (base->opaque_path && c == '#') {  // 2.
          set_scheme(base->scheme);
          url.opaque_path = true;
          url.path = base->path;
          url.query = base->query;
          url.fragment.emplace();
          state = State::kFragment;
        } else if (base->scheme != "file") {  // 3.
          state = State::kRelative;
          --p;
        } else {  // 4.
          state = State::kFile;
          --p;
        }
        break;

      // special relative or authority state
      case State::kSpecialRelativeOrAuthority:
        if (c == '/' && remaining().starts_with('/')) {  // 1.
          state = State::kSpecialAuthorityIgnoreSlashes;
          ++p;
        } else {  // 2.
          state = State::kRelative;
          --p;
        }
        break;

      // path or authority state
      case State::kPathOrAuthority:
        if (c == '/') {  // 1.
          state = State::kAuthority;
        } else {  // 2.
          state = State::kPath;
          --p;
        }
        break;

      // relative state
      case State::kRelative:
        set_scheme(base->scheme);                  // 2.
        if (c == '/' || (special && c == '\\')) {  // 3. and 4.
          state = State::kRelativeSlash;
        } else {  // 5.
          url.username = base->username;
          url.password = base->password;
          url.host = base->host;
          url.port = base->port;
          url.path = base->path;
          url.query = base->query;
          if (c == '?') {  // 5.2
            url.query.emplace();
            state = State::kQuery;
          } else if (c == '#') {  // 5.3
            url.fragment.emplace();
            state = State::kFragment;
          } else if (c != kEof) {  // 5.4
            url.query.reset();
            shorten_path(url);
            state = State::kPath;
            --p;
          }
        }
        break;

      // relative slash state
      case State::kRelativeSlash:
        if (special && (c == '/' || c == '\\')) {  // 1.
          state = State::kSpecialAuthorityIgnoreSlashes;
        } else if (c == '/') {  // 2.
          state = State::kAuthority;
        } else {  // 3.
          url.username = base->username;
          url.password = base->password;
          url.host = base->host;
          url.port = base->port;
          state = State::kPath;
          --p;
        }
        break;

      // special authority slashes state
      case State::kSpecialAuthoritySlashes:
        if (c == '/' && remaining().starts_with('/')) {  // 1.
          state = State::kSpecialAuthorityIgnoreSlashes;
          ++p;
        } else {  // 2.
          state = State::kSpecialAuthorityIgnoreSlashes;
          --p;
        }
        break;

      // special authority ignore slashes state
      case State::kSpecialAuthorityIgnoreSlashes:
        if (c != '/' && c != '\\') {  // 1.
          state = State::kAuthority;
          --p;
        }
        break;

      // authority state
      case State::kAuthority:
        if (c == '@') {  // 1.
          if (at_sign_seen) buffer.insert(0, "%40");
          at_sign_seen = true;
          // 1.4 byte by byte: ':' is ASCII and every non-ASCII byte is in the userinfo set.
          for (char b : buffer) {
            if (b == ':' && !password_token_seen) {
              password_token_seen = true;
              continue;
            }
            detail::append_encoded(password_token_seen ? url.password : url.username,
                                   static_cast<unsigned char>(b), EncodeSet::kUserinfo);
          }
          buffer.clear();
        } else if (c == kEof || c == '/' || c == '?' || c == '#' || (special && c == '\\')) {  // 2.
          if (at_sign_seen && buffer.empty()) return fail(std::string(kEmptyHost));
          p -= static_cast<std::ptrdiff_t>(buffer.size()) + 1;
          buffer.clear();
          state = State::kHost;
        } else {  // 3.
          const auto run = run_from(input, p, [&](unsigned char b) {
            return b != '@' && b != '/' && b != '?' && b != '#' && !(special && b == '\\');
          });
          buffer += run;
          p += static_cast<std::ptrdiff_t>(run.size()) - 1;
        }
        break;

      // host state, hostname state
      case State::kHost:
        if (c == ':' && !inside_brackets) {  // 2.
          if (buffer.empty()) return fail(std::string(kEmptyHost));
          auto host = detail::parse_host(buffer, !special);
          if (!host.ok()) return fail(host.error());
          url.host = std::move(*host);
          buffer.clear();
          state = State::kPort;
        } else if (c == kEof || c == '/' || c == '?' || c == '#' || (special && c == '\\')) {  // 3.
          --p;
          if (special && buffer.empty()) return fail(std::string(kEmptyHost));
          auto host = detail::parse_host(buffer, !special);
          if (!host.ok()) return fail(host.error());
          url.host = std::move(*host);
          buffer.clear();
          state = State::kPathStart;
        } else {  // 4.
          if (c == '[') inside_brackets = true;
          if (c == ']') inside_brackets = false;
          const auto run = run_from(input, p, [&](unsigned char b) {
            return b != ':' && b != '/' && b != '?' && b != '#' && b != '[' && b != ']' &&
                   !(special && b == '\\');
          });
          buffer += run;
          p += static_cast<std::ptrdiff_t>(run.size()) - 1;
        }
        break;

      // port state
      case State::kPort:
        if (detail::is_ascii_digit(c)) {  // 1.
          buffer += static_cast<char>(c);
        } else if (c == kEof || c == '/' || c == '?' || c == '#' || (special && c == '\\')) {  // 2.
          if (!buffer.empty()) {  // 2.1
            // Checked digit by digit so that a long run of digits cannot overflow.
            std::uint32_t port = 0;
            for (char d : buffer) {
              port = port * 10 + static_cast<std::uint32_t>(d - '0');
              if (port > 65535) return fail(std::string(kInvalidPort));
            }
            if (default_port(url.scheme) == port) {
              url.port.reset();
            } else {
              url.port = static_cast<std::uint16_t>(port);
            }
            buffer.clear();
          }
          state = State::kPathStart;  // 2.3
          --p;
        } else {  // 3.
          return fail(std::string(kInvalidPort));
        }
        break;

      // file state
      case State::kFile:
        set_scheme("file");           // 1.
        url.host.emplace();           // 2.
        if (c == '/' || c == '\\') {  // 3.
          state = State::kFileSlash;
        } else if (base && base->scheme == "file") {  // 4.
          url.host = base->host;
          url.path = base->path;
          url.query = base->query;
          if (c == '?') {  // 4.2
            url.query.emplace();
            state = State::kQuery;
          } else if (c == '#') {  // 4.3
            url.fragment.emplace();
            state = State::kFragment;
          } else if (c != kEof) {  // 4.4
            url.query.reset();
            if (!starts_with_windows_drive_letter(input.substr(p))) {  // 4.4.2
              shorten_path(url);
            } else {  // 4.4.3
              url.path.clear();
            }
            state = State::kPath;
            --p;
          }
        } else {  // 5.
          state = State::kPath;
          --p;
        }
        break;

      // file slash state
      case State::kFileSlash:
        if (c == '/' || c == '\\') {  // 1.
          state = State::kFileHost;
        } else {  // 2.
          if (base && base->scheme == "file") {
            url.host = base->host;
            if (!starts_with_windows_drive_letter(input.substr(p)) && !base->path.empty() &&
                is_normalized_windows_drive_letter(base->path[0])) {
              url.path.push_back(base->path[0]);
            }
          }
          state = State::kPath;
          --p;
        }
        break;

      // file host state
      case State::kFileHost:
        if (c == kEof || c == '/' || c == '\\' || c == '?' || c == '#') {  // 1.
          --p;
          if (is_windows_drive_letter(buffer)) {  // 1.1
            // The buffer is kept: the path state takes it as the first segment.
            state = State::kPath;
          } else if (buffer.empty()) {  // 1.2
            url.host.emplace();
            state = State::kPathStart;
          } else {  // 1.3
            auto host = detail::parse_host(buffer, !special);
            if (!host.ok()) return fail(host.error());
            if (*host == "localhost") host->clear();
            url.host = std::move(*host);
            buffer.clear();
            state = State::kPathStart;
          }
        } else {  // 2.
          buffer += static_cast<char>(c);
        }
        break;

      // path start state
      case State::kPathStart:
        if (special) {  // 1.
          state = State::kPath;
          if (c != '/' && c != '\\') --p;
        } else if (c == '?') {  // 2.
          url.query.emplace();
          state = State::kQuery;
        } else if (c == '#') {  // 3.
          url.fragment.emplace();
          state = State::kFragment;
        } else if (c != kEof) {  // 4.
          state = State::kPath;
          if (c != '/') --p;
        }
        break;

      // path state
      case State::kPath: {
        const bool slash = c == '/' || (special && c == '\\');
        if (c == kEof || slash || c == '?' || c == '#') {  // 1.
          if (is_double_dot(buffer)) {                     // 1.2
            shorten_path(url);
            if (!slash) url.path.emplace_back();
          } else if (is_single_dot(buffer)) {  // 1.3
            if (!slash) url.path.emplace_back();
          } else {  // 1.4
            if (file && url.path.empty() && is_windows_drive_letter(buffer)) {
              buffer[1] = ':';
            }
            url.path.push_back(std::move(buffer));
          }
          buffer.clear();  // 1.5
          if (c == '?') {  // 1.6
            url.query.emplace();
            state = State::kQuery;
          } else if (c == '#') {  // 1.7
            url.fragment.emplace();
            state = State::kFragment;
          }
        } else {  // 2.
          const auto run = run_from(input, p, [&](unsigned char b) {
            return b != '/' && b != '?' && b != '#' && !(special && b == '\\');
          });
          detail::append_encoded(buffer, run, EncodeSet::kPath);
          p += static_cast<std::ptrdiff_t>(run.size()) - 1;
        }
        break;
      }

      // opaque path state
      case State::kOpaquePath:
        if (c == '?') {  // 1.
          url.query.emplace();
          state = State::kQuery;
        } else if (c == '#') {  // 2.
          url.fragment.emplace();
          state = State::kFragment;
        } else if (c == ' ') {  // 3.
          const std::string_view rest = remaining();
          const bool before_query_or_fragment = rest.starts_with('?') || rest.starts_with('#');
          url.path[0] += before_query_or_fragment ? "%20" : " ";
        } else if (c != kEof) {  // 4.
          const auto run =
              run_from(input, p, [](unsigned char b) { return b != '?' && b != '#' && b != ' '; });
          detail::append_encoded(url.path[0], run, EncodeSet::kC0Control);
          p += static_cast<std::ptrdiff_t>(run.size()) - 1;
        }
        break;

      // query state
      // With UTF-8 only, percent-encoding the buffer at '#' or the end gives what encoding each
      // run as it comes gives, so runs go straight to the query and step 2 has nothing to flush.
      case State::kQuery:
        if (c == '#') {  // 2.4
          url.fragment.emplace();
          state = State::kFragment;
        } else if (c != kEof) {  // 3.
          const auto run = run_from(input, p, [](unsigned char b) { return b != '#'; });
          detail::append_encoded(*url.query, run,
                                 special ? EncodeSet::kSpecialQuery : EncodeSet::kQuery);
          p += static_cast<std::ptrdiff_t>(run.size()) - 1;
        }
        break;

      // fragment state
      case State::kFragment:
        if (c != kEof) {  // 1.
          detail::append_encoded(*url.fragment, input.substr(p), EncodeSet::kFragment);
          p = size - 1;
        }
        break;
    }
    if (p >= size) break;
  }
  return url;  // 10.
}

}  // namespace qor::url
