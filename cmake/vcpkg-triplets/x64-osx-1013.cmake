# The macOS build's libraries: x86_64 only, for macOS 10.13 and later, static, so that the bundle
# holds no library and every object in the executable was built for 10.13. Release builds only:
# the client is never debugged against the libraries' own debug builds.
set(VCPKG_TARGET_ARCHITECTURE x64)
set(VCPKG_CRT_LINKAGE dynamic)
set(VCPKG_LIBRARY_LINKAGE static)
set(VCPKG_CMAKE_SYSTEM_NAME Darwin)
set(VCPKG_OSX_ARCHITECTURES x86_64)
set(VCPKG_OSX_DEPLOYMENT_TARGET 10.13)
set(VCPKG_BUILD_TYPE release)
