#include "app/log_folder.h"

#include <sys/stat.h>

#include "links/opener.h"

namespace qor::app {

Status open_log_folder(const std::string& folder) {
  if (folder.empty()) return fail(std::string(kNoLogFolder));
  // A folder that could not be made (the file is off): the person hears why, not the opener's
  // exit status.
  struct stat st {};
  if (::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    return fail(std::string(kLogFolderMissing) + folder);
  }
  return links::open_with_system(folder);
}

}  // namespace qor::app
