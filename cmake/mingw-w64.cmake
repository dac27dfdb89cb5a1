# Cross build for 64-bit Windows with Debian's MinGW-w64 (the POSIX thread model, for
# std::thread and friends) and test runs under Wine.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(KALVANE_MINGW_PREFIX x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${KALVANE_MINGW_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${KALVANE_MINGW_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER ${KALVANE_MINGW_PREFIX}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${KALVANE_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Static run-time libraries: the executables need no DLL beside them.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

# ctest runs every test program under Wine's 64-bit loader: KALVANE_WINE as .ci/windows
# finds it, or wine64 on PATH or in Debian's /usr/lib/wine, else wine. Start a
# persistent, warmed-up server for the prefix first (as .ci/windows does), its output
# away from any pipe:
#   wineserver -p >/dev/null 2>&1; $KALVANE_WINE wineboot -i >/dev/null 2>&1
# Otherwise the first test program starts Wine's server and services, which inherit
# its output pipe and keep the test (or its test discovery) waiting until a timeout.
find_program(KALVANE_WINE NAMES wine64 PATHS /usr/lib/wine)
find_program(KALVANE_WINE NAMES wine)
set(CMAKE_CROSSCOMPILING_EMULATOR ${KALVANE_WINE})
