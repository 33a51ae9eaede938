# Update packages: download, signature check, install, and the check_update command.
pkg_check_modules(SODIUM REQUIRED IMPORTED_TARGET libsodium)
pkg_check_modules(LIBARCHIVE REQUIRED IMPORTED_TARGET libarchive)
target_sources(qor_core PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/signature.cpp
  ${CMAKE_CURRENT_LIST_DIR}/package.cpp
  ${CMAKE_CURRENT_LIST_DIR}/install.cpp)
target_link_libraries(qor_core PUBLIC PkgConfig::SODIUM PkgConfig::LIBARCHIVE)
target_sources(qor_core PRIVATE ${CMAKE_CURRENT_LIST_DIR}/check_update.cpp)
