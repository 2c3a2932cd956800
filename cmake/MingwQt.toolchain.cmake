# CMake toolchain for the Windows build: mingw-w64 with the posix thread model,
# against the Qt and libusb that cmake/win-toolchain.sh builds, for one
# architecture (WIN_ARCH: x64, the default, or x86).
#   cmake -DCMAKE_TOOLCHAIN_FILE=cmake/MingwQt.toolchain.cmake -DWIN_ARCH=x86
#         -DWIN_TOOLCHAIN_DIR=$(cmake/win-toolchain.sh x86 --dir) ...
set(CMAKE_SYSTEM_NAME Windows)

# try_compile projects read this file again: hand the settings on to them.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES WIN_TOOLCHAIN_DIR WIN_ARCH)
if(NOT WIN_ARCH)
    set(WIN_ARCH x64)
endif()
if(WIN_ARCH STREQUAL "x64")
    set(CMAKE_SYSTEM_PROCESSOR x86_64)
    set(WIN_TRIPLE x86_64-w64-mingw32)
elseif(WIN_ARCH STREQUAL "x86")
    set(CMAKE_SYSTEM_PROCESSOR i686)
    set(WIN_TRIPLE i686-w64-mingw32)
else()
    message(FATAL_ERROR "WIN_ARCH must be x64 or x86, not ${WIN_ARCH}")
endif()
if(NOT WIN_TOOLCHAIN_DIR OR NOT EXISTS ${WIN_TOOLCHAIN_DIR}/READY)
    message(FATAL_ERROR "WIN_TOOLCHAIN_DIR must name a finished folder of cmake/win-toolchain.sh")
endif()

set(CMAKE_C_COMPILER ${WIN_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${WIN_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${WIN_TRIPLE}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${WIN_TRIPLE} ${WIN_TOOLCHAIN_DIR}/qt ${WIN_TOOLCHAIN_DIR}/libusb)
set(CMAKE_PREFIX_PATH ${WIN_TOOLCHAIN_DIR}/qt)
# Qt's moc, rcc and uic in the prefix are programs of this machine.
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# pkg-config of this machine, reading only the Windows libusb's file.
set(ENV{PKG_CONFIG_LIBDIR} ${WIN_TOOLCHAIN_DIR}/libusb/lib/pkgconfig)
set(ENV{PKG_CONFIG_PATH} "")
