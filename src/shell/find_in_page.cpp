#include "shell/find_in_page.h"

#include <nlohmann/json.hpp>

namespace qor::shell {

namespace {

std::string js_string(std::string_view text) {
  return nlohmann::json(std::string(text))
      .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// `script` with each name replaced by its value, in turn; a value is never searched again.
std::string with(std::string script,
                 std::initializer_list<std::pair<std::string_view, std::string>> values) {
  for (const auto& [name, value] : values) {
    for (auto at = script.find(name); at != std::string::npos;
         at = script.find(name, at + value.size())) {
      script.replace(at, name.size(), value);
    }
  }
  return script;
}

// The engine's find compares the rendered text, as the selection's text is read, loosely: case,
// the form of composed letters and curly or straight quotes do not matter, nor do accents unless
// the text looked for has some. The script reads the text before the chosen match that way and
// counts the matches in it. It selects that text for an instant and puts
// the selection back. A selection that is not a match of the text (the chosen one is in a frame,
// a shadow tree or a form field, which the top document's selection does not show) is no place.
constexpr std::string_view kPositionScript = R"JS((() => {
  const text = $TEXT, countAll = $ALL, limit = $LIMIT;
  const marks = /\p{M}/gu;
  const strict = /\p{M}/u.test(text.normalize('NFKD'));
  const loose = (s) => {
    s = s.normalize('NFKD').replace(/[\u2018\u2019]/g, "'").replace(/[\u201c\u201d]/g, '"');
    return (strict ? s : s.replace(marks, '')).toLowerCase();
  };
  const count = (haystack, needle, most) => {
    let n = 0;
    for (let at = haystack.indexOf(needle); at >= 0 && n < most; at = haystack.indexOf(needle, at + needle.length)) n++;
    return n;
  };
  const selection = getSelection();
  const root = document.body || document.documentElement;
  const needle = loose(text);
  if (!needle || !selection || !selection.rangeCount || !root) return [0, 0];
  const chosen = selection.getRangeAt(0).cloneRange();
  const read = (range) => {
    selection.removeAllRanges();
    selection.addRange(range);
    return loose(selection.toString());
  };
  let index = 0, total = 0;
  try {
    if (read(chosen) === needle) {
      const before = document.createRange();
      before.setStart(root, 0);
      before.setEnd(chosen.startContainer, chosen.startOffset);
      index = count(read(before), needle, Infinity) + 1;
    }
    if (countAll) {
      const all = document.createRange();
      all.selectNodeContents(root);
      total = count(read(all), needle, limit + 1);
    }
  } catch (e) {
    index = 0;
  } finally {
    selection.removeAllRanges();
    selection.addRange(chosen);
  }
  return [index, total];
})())JS";

constexpr std::string_view kHighlightScript = R"JS((() => {
  for (const old of document.querySelectorAll('style[data-qor-desktop="find"]')) old.remove();
  if (!$ON) return;
  const style = document.createElement('style');
  style.setAttribute('data-qor-desktop', 'find');
  style.textContent = $CSS;
  (document.head || document.documentElement).append(style);
})())JS";

}  // namespace

std::string find_count_text(unsigned index, unsigned total) {
  if (total == 0) return "无匹配";
  const std::string count =
      total > kFindCountLimit ? std::to_string(kFindCountLimit) + "+" : std::to_string(total);
  if (index == 0 || index > total) return count + " 处匹配";
  return std::to_string(index) + " / " + count;
}

std::string find_position_script(std::string_view text, bool count_all) {
  // The page's text last: nothing in it is taken for a name.
  return with(std::string(kPositionScript), {{"$ALL", count_all ? "true" : "false"},
                                             {"$LIMIT", std::to_string(kFindCountLimit)},
                                             {"$TEXT", js_string(text)}});
}

std::string find_highlight_script(bool on) {
  return with(std::string(kHighlightScript),
              {{"$ON", on ? "true" : "false"}, {"$CSS", js_string(kFindHighlightCss)}});
}

}  // namespace qor::shell
