// Text between the client's UTF-8 and Foundation's strings, for the Objective-C++ files here.
#pragma once

#import <Foundation/Foundation.h>

#include <string>
#include <string_view>

#include "common/utf8.h"

namespace qor::shell::cocoa {

// Invalid UTF-8 becomes U+FFFD rather than no string at all.
inline NSString* ns(std::string_view text) {
  const std::string valid = utf8::lossy(text);
  return [[NSString alloc] initWithBytes:valid.data()
                                  length:valid.size()
                                encoding:NSUTF8StringEncoding];
}

// As bytes: a NUL inside stays, where a C string would end.
inline std::string str(NSString* text) {
  if (!text) return "";
  NSData* bytes = [text dataUsingEncoding:NSUTF8StringEncoding];
  return bytes ? std::string(static_cast<const char*>(bytes.bytes), bytes.length) : "";
}

}  // namespace qor::shell::cocoa
