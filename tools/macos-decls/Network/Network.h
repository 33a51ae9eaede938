// Network's path monitor as the backend uses it, written from Apple's documentation pages (A/ =
// https://developer.apple.com/documentation/). Not an SDK header: see ../README.md.
#pragma once

#include <dispatch/dispatch.h>
#include <os/availability.h>

// A/network/nw_path_monitor_t, A/network/nw_path_t (10.14): with Objective-C these are objects
// that ARC retains and releases, like dispatch objects.
@protocol OS_nw_path_monitor <NSObject>
@end
@protocol OS_nw_path <NSObject>
@end
typedef NSObject<OS_nw_path_monitor>* nw_path_monitor_t API_AVAILABLE(macos(10.14));
typedef NSObject<OS_nw_path>* nw_path_t API_AVAILABLE(macos(10.14));

// A/network/nw_path_status_t (10.14)
typedef enum : int {
  nw_path_status_invalid = 0,    // …/nw_path_status_t/nw_path_status_invalid
  nw_path_status_satisfied = 1,  // …/nw_path_status_t/nw_path_status_satisfied
} nw_path_status_t API_AVAILABLE(macos(10.14));

extern "C" {
// A/network/nw_path_monitor_create() (10.14)
nw_path_monitor_t nw_path_monitor_create(void) API_AVAILABLE(macos(10.14));
// A/network/nw_path_monitor_set_queue(_:_:) (10.14)
void nw_path_monitor_set_queue(nw_path_monitor_t monitor, dispatch_queue_t queue)
    API_AVAILABLE(macos(10.14));
// A/network/nw_path_monitor_update_handler_t, A/network/nw_path_monitor_set_update_handler(_:_:)
typedef void (^nw_path_monitor_update_handler_t)(nw_path_t path) API_AVAILABLE(macos(10.14));
void nw_path_monitor_set_update_handler(nw_path_monitor_t monitor,
                                        nw_path_monitor_update_handler_t update_handler)
    API_AVAILABLE(macos(10.14));
// A/network/nw_path_monitor_start(_:), A/network/nw_path_monitor_cancel(_:) (10.14)
void nw_path_monitor_start(nw_path_monitor_t monitor) API_AVAILABLE(macos(10.14));
void nw_path_monitor_cancel(nw_path_monitor_t monitor) API_AVAILABLE(macos(10.14));
// A/network/nw_path_get_status(_:) (10.14)
nw_path_status_t nw_path_get_status(nw_path_t path) API_AVAILABLE(macos(10.14));
}
