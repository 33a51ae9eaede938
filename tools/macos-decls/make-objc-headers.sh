#!/bin/bash
# Lays out the public headers of Apple's open-source Objective-C runtime (objc4, APSL 2.0) as
# usr/include/objc, the way the availability check's make-oss-headers.sh lays out the C library:
# from the mirror the search tool's fetch brings (github:apple-oss-distributions/objc4), read at
# a pinned release. The public set is the one the project's Xcode file marks Public. Nothing laid
# out here is ever committed.
#
#   make-objc-headers.sh OBJC4_GIT_DIR OUT      (writes OUT/usr/include/objc; OUT is replaced)
set -euo pipefail
GIT_DIR=$1
OUT=$2
TAG=objc4-951.1
PUBLIC=(NSObjCRuntime.h NSObject.h message.h objc-api.h objc-auto.h objc-exception.h objc-sync.h
        objc.h runtime.h)
[ -d "$GIT_DIR" ] || { echo "missing $GIT_DIR: fetch github:apple-oss-distributions/objc4" >&2; exit 1; }
rm -rf "$OUT"
mkdir -p "$OUT/usr/include/objc"
git -C "$GIT_DIR" archive "$TAG" "${PUBLIC[@]/#/runtime/}" | tar -x -C "$OUT/usr/include/objc" \
  --strip-components=1
echo "$TAG $(git -C "$GIT_DIR" rev-parse "$TAG^{commit}")" > "$OUT/SOURCES"
