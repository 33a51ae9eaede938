// Forwarding only: the notice is the app's (app/notice.h) and no part of the updater. Kept for
// app/run.cpp until it includes app/notice.h; remove it then.
#pragma once

#include "app/notice.h"
#include "update/updater.h"

namespace qor::update {
using app::start_update_notices;
}  // namespace qor::update
