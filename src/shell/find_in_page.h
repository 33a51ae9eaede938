// Find in page, the parts both backends share: what the field says under the text, which match
// the engine has chosen and how the page shows it. The engines find and step through the matches
// themselves; neither tells which of them is the chosen one, so a script in the relay's world (out
// of the page's reach) reads it from the page's selection, where the engine puts the match.
#pragma once

#include <string>
#include <string_view>

namespace qor::shell {

// Matches are counted up to here; more read as this many and a "+".
inline constexpr unsigned kFindCountLimit = 1000;

// "无匹配" for none; "3 / 300" for the chosen match (1-based) among all; "300 处匹配" while the
// chosen one is not known (0, or past the count: the match lies where the script cannot see, in a
// frame or inside a form field).
std::string find_count_text(unsigned index, unsigned total);

// A script for the relay's world whose value is [index, total]: the place of the page's selected
// match of `text` among the top document's matches (1-based; 0 when the selection is no match of
// it) and, with `count_all` (for engines that do not count), the number of matches, counted up to
// one past kFindCountLimit, else 0. The page's selection is as it was afterwards.
std::string find_position_script(std::string_view text, bool count_all);

// The chosen match in a strong colour: the selection's, while the field is open. Engines with user
// style sheets apply it as one (the page neither sees it nor can refuse it).
inline constexpr std::string_view kFindHighlightCss =
    "::selection{background-color:#ff9632 !important;color:#000 !important}";

// For engines without them: a script for the relay's world that adds the highlight to the page as
// a style element marked data-qor-desktop="find", or takes it away. A page whose security policy
// refuses inline styles keeps the engine's own colour.
std::string find_highlight_script(bool on);

}  // namespace qor::shell
