// Core Animation's CALayer as the backend uses it, written from Apple's documentation pages
// (A/ = https://developer.apple.com/documentation/). Not an SDK header: see ../README.md.
#pragma once

#import <Foundation/Foundation.h>

// A/quartzcore/calayer (10.5)
API_AVAILABLE(macos(10.5))
@interface CALayer : NSObject
@property CGFloat cornerRadius;  // A/quartzcore/calayer/cornerradius
@end
