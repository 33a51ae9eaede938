# The macOS application bundle's Info.plist and icon. Made on every system, so that the Linux tests
# check exactly what a Mac build puts into the bundle.
#
#   qor_bundle_files(<dir>)  writes <dir>/Info.plist and <dir>/icon.icns (target qor_bundle_files)
set(QOR_BUNDLE_NAME "Tessaloom 小橼")
set(QOR_BUNDLE_IDENTIFIER "cn.vemora.qor.desktop")
set(QOR_BUNDLE_MINIMUM_SYSTEM "10.13")

# App Transport Security, no wider than the plain-http workspace needs. An IP address can be no
# exception domain before macOS 14, so it takes NSAllowsLocalNetworking (10.12+: IP addresses,
# unqualified and .local names); a named host gets an exception of its own. The update server needs
# none: the updater talks to it through libcurl, which App Transport Security does not govern.
function(qor_ats_entries out server_url)
  if(NOT server_url MATCHES "^http://([^/:?#]+)")
    set(${out} "" PARENT_SCOPE)
    return()
  endif()
  set(host "${CMAKE_MATCH_1}")
  if(host MATCHES "^[0-9]+\\.[0-9]+\\.[0-9]+\\.[0-9]+$" OR host STREQUAL "localhost")
    set(entries "\t\t<key>NSAllowsLocalNetworking</key>\n\t\t<true/>\n")
  else()
    set(entries "\t\t<key>NSExceptionDomains</key>\n\t\t<dict>\n\t\t\t<key>${host}</key>\n"
                "\t\t\t<dict>\n\t\t\t\t<key>NSExceptionAllowsInsecureHTTPLoads</key>\n"
                "\t\t\t\t<true/>\n\t\t\t</dict>\n\t\t</dict>\n")
    string(JOIN "" entries ${entries})
  endif()
  set(${out} "\t<key>NSAppTransportSecurity</key>\n\t<dict>\n${entries}\t</dict>\n" PARENT_SCOPE)
endfunction()

find_program(QOR_PNG2ICNS png2icns)

function(qor_bundle_files dir)
  set(QOR_BUNDLE_EXECUTABLE "${QOR_BUNDLE_NAME}")
  set(QOR_BUNDLE_VERSION "${PROJECT_VERSION}")
  qor_ats_entries(QOR_BUNDLE_ATS "${QOR_SERVER_URL}")
  configure_file(${PROJECT_SOURCE_DIR}/cmake/bundle/Info.plist.in ${dir}/Info.plist @ONLY)

  # The same drawings as the Linux icons. png2icns (icnsutils, or libicns on a Mac) stores 16 to 128
  # in the classic entries and 256 and 512 as JPEG 2000, which macOS has read since 10.5.
  if(NOT QOR_PNG2ICNS)
    message(FATAL_ERROR "png2icns not found: install icnsutils (Debian) or libicns (Homebrew)")
  endif()
  set(pngs)
  foreach(n 16 32 48 128 256 512)
    list(APPEND pngs ${PROJECT_SOURCE_DIR}/assets/icons/hicolor/${n}x${n}/apps/qor-desktop.png)
  endforeach()
  add_custom_command(OUTPUT ${dir}/icon.icns
                     COMMAND ${QOR_PNG2ICNS} ${dir}/icon.icns ${pngs} > /dev/null
                     DEPENDS ${pngs}
                     COMMENT "Making the bundle's icon.icns"
                     VERBATIM)
  add_custom_target(qor_bundle_files ALL DEPENDS ${dir}/icon.icns ${dir}/Info.plist)
endfunction()
