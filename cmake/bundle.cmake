# The macOS application bundle's Info.plist and icon. Made on every system, so that the Linux tests
# check exactly what a Mac build puts into the bundle.
#
#   qor_bundle_files(<dir>)  writes <dir>/Info.plist and <dir>/icon.icns (target qor_bundle_files)
set(QOR_BUNDLE_NAME "Tessaloom 小橼")
set(QOR_BUNDLE_IDENTIFIER "cn.vemora.qor.desktop")
set(QOR_BUNDLE_MINIMUM_SYSTEM "10.13")

# App Transport Security. The settings page lets a person choose any workspace server, plain http
# included, so the web view may load plain http (NSAllowsArbitraryLoadsInWebContent, 10.12+; it
# covers WKWebView's loads only). Everything else stays under App Transport Security, but for the
# built-in workspace server, which the downloads reach through NSURLSession: an IP address can be
# no exception domain before macOS 14, so it takes NSAllowsLocalNetworking (10.12+: IP addresses,
# unqualified and .local names); a named host gets an exception of its own. The update server needs
# none: the updater talks to it through libcurl, which App Transport Security does not govern.
function(qor_ats_entries out server_url)
  set(entries "\t\t<key>NSAllowsArbitraryLoadsInWebContent</key>\n\t\t<true/>\n")
  if(server_url MATCHES "^http://([^/:?#]+)")
    set(host "${CMAKE_MATCH_1}")
    if(host MATCHES "^[0-9]+\\.[0-9]+\\.[0-9]+\\.[0-9]+$" OR host STREQUAL "localhost")
      string(APPEND entries "\t\t<key>NSAllowsLocalNetworking</key>\n\t\t<true/>\n")
    else()
      string(APPEND entries "\t\t<key>NSExceptionDomains</key>\n\t\t<dict>\n\t\t\t<key>${host}</key>\n"
                            "\t\t\t<dict>\n\t\t\t\t<key>NSExceptionAllowsInsecureHTTPLoads</key>\n"
                            "\t\t\t\t<true/>\n\t\t\t</dict>\n\t\t</dict>\n")
    endif()
  endif()
  set(${out} "\t<key>NSAppTransportSecurity</key>\n\t<dict>\n${entries}\t</dict>\n" PARENT_SCOPE)
endfunction()

if(APPLE)
  find_program(QOR_ICONUTIL iconutil REQUIRED)
else()
  find_program(QOR_PNG2ICNS png2icns)
endif()

function(qor_bundle_files dir)
  set(QOR_BUNDLE_EXECUTABLE "${QOR_BUNDLE_NAME}")
  set(QOR_BUNDLE_VERSION "${PROJECT_VERSION}")
  qor_ats_entries(QOR_BUNDLE_ATS "${QOR_SERVER_URL}")
  configure_file(${PROJECT_SOURCE_DIR}/cmake/bundle/Info.plist.in ${dir}/Info.plist @ONLY)

  # The same drawings as the Linux icons.
  set(icons ${PROJECT_SOURCE_DIR}/assets/icons/hicolor)
  if(APPLE)
    # The system's own iconutil, from an icon set: each size under its name there (48 has none).
    set(set_dir ${dir}/icon.iconset)
    set(copies)
    set(pngs)
    foreach(entry 16:16x16 32:16x16@2x 32:32x32 64:32x32@2x 128:128x128 256:128x128@2x 256:256x256
                  512:256x256@2x 512:512x512)
      string(REPLACE ":" ";" entry "${entry}")
      list(GET entry 0 n)
      list(GET entry 1 name)
      set(png ${icons}/${n}x${n}/apps/qor-desktop.png)
      list(APPEND pngs ${png})
      list(APPEND copies COMMAND ${CMAKE_COMMAND} -E copy ${png} ${set_dir}/icon_${name}.png)
    endforeach()
    add_custom_command(OUTPUT ${dir}/icon.icns
                       COMMAND ${CMAKE_COMMAND} -E rm -rf ${set_dir}
                       COMMAND ${CMAKE_COMMAND} -E make_directory ${set_dir}
                       ${copies}
                       COMMAND ${QOR_ICONUTIL} -c icns -o ${dir}/icon.icns ${set_dir}
                       DEPENDS ${pngs}
                       COMMENT "Making the bundle's icon.icns"
                       VERBATIM)
  else()
    # png2icns (icnsutils) stores 16 to 128 in the classic entries and 256 and 512 as JPEG 2000,
    # which macOS has read since 10.5.
    if(NOT QOR_PNG2ICNS)
      message(FATAL_ERROR "png2icns not found: install icnsutils")
    endif()
    set(pngs)
    foreach(n 16 32 48 128 256 512)
      list(APPEND pngs ${icons}/${n}x${n}/apps/qor-desktop.png)
    endforeach()
    add_custom_command(OUTPUT ${dir}/icon.icns
                       COMMAND ${QOR_PNG2ICNS} ${dir}/icon.icns ${pngs} > /dev/null
                       DEPENDS ${pngs}
                       COMMENT "Making the bundle's icon.icns"
                       VERBATIM)
  endif()
  add_custom_target(qor_bundle_files ALL DEPENDS ${dir}/icon.icns ${dir}/Info.plist)
endfunction()
