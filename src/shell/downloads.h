// Where downloads go: the user's download folder, under a name that is safe to create there and
// that no file has yet. Plain files; no platform in it.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "shell/shell.h"

namespace qor::shell {

// The last path component of what a page suggested, without control characters, leading dots or
// surrounding blanks, at most 200 bytes of valid UTF-8 (the extension kept); "download" when
// nothing is left.
std::string safe_file_name(std::string_view suggested);

// Reserves "name.ext" in `folder`, else "name (1).ext", "name (2).ext" ...: an empty file under
// the final name, so that no other download takes it, and a hidden partial file beside it that
// the download is written to. Creates the folder when missing. The names of `held` (downloads an
// engine may still write to) are never handed out, even when their files are gone.
Result<Download> reserve_download(const std::string& folder, std::string_view suggested,
                                  const std::vector<Download>& held = {});

// Where an engine that cannot write to the partial file itself (macOS before 11.3) puts the
// finished file first, off the thread the core runs on: hidden, beside the partial file.
std::string landing_path(const Download& download);

// Moves the partial file over the reserved name.
Status complete_download(const Download& download);

// Moves the landed file over the partial file; or removes it.
Status land_download(const Download& download);
void drop_landed(const Download& download);

// Removes the partial and the landed file and the reserved name, so that nothing is left under
// the final name.
void discard_download(const Download& download);

}  // namespace qor::shell
