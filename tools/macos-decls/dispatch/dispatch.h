// The libdispatch calls the backend uses, written from Apple's documentation pages (A/ =
// https://developer.apple.com/documentation/). Not an SDK header: see ../README.md.
#pragma once

#include <objc/NSObject.h>
#include <os/availability.h>

// A/dispatch/dispatch_queue_t: with Objective-C, dispatch objects are Objective-C objects that
// ARC retains and releases.
@protocol OS_dispatch_queue <NSObject>
@end
typedef NSObject<OS_dispatch_queue>* dispatch_queue_t;
typedef void (^dispatch_block_t)(void);  // A/dispatch/dispatch_block_t

// A/dispatch/dispatch_get_main_queue() (10.6)
extern "C" dispatch_queue_t dispatch_get_main_queue(void) API_AVAILABLE(macos(10.6));
// A/dispatch/dispatch_async (10.6)
extern "C" void dispatch_async(dispatch_queue_t queue, dispatch_block_t block)
    API_AVAILABLE(macos(10.6));
