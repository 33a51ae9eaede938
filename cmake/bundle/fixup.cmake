# Makes the bundle self-contained: every library outside the system's own is copied into
# Contents/Frameworks and the install names are rewritten to point there, so the client runs on a
# Mac that has none of them installed. Run as: cmake -DBUNDLE=<path to the .app> -P fixup.cmake
include(BundleUtilities)
if(NOT BUNDLE)
  message(FATAL_ERROR "BUNDLE not set")
endif()
fixup_bundle("${BUNDLE}" "" "")
verify_app("${BUNDLE}")
