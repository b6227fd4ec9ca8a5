# Cross-build for 32-bit Windows with the posix-threads MinGW-w64 compilers.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86)
set(VSM_TRIPLE i686-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-common.cmake)
# 32-bit Wine (only usable here under user-mode emulation).
set(CMAKE_CROSSCOMPILING_EMULATOR /usr/bin/wine)
