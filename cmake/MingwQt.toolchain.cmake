# CMake toolchain for the Windows build: mingw-w64 with the posix thread model,
# against the Qt and libusb that cmake/win-toolchain.sh builds.
#   cmake -DCMAKE_TOOLCHAIN_FILE=cmake/MingwQt.toolchain.cmake
#         -DWIN_TOOLCHAIN_DIR=$(cmake/win-toolchain.sh --dir) ...
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(triple x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${triple}-gcc-posix)
set(CMAKE_CXX_COMPILER ${triple}-g++-posix)
set(CMAKE_RC_COMPILER ${triple}-windres)

# try_compile projects read this file again: hand the folder on to them.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES WIN_TOOLCHAIN_DIR)
if(NOT WIN_TOOLCHAIN_DIR OR NOT EXISTS ${WIN_TOOLCHAIN_DIR}/READY)
    message(FATAL_ERROR "WIN_TOOLCHAIN_DIR must name a finished folder of cmake/win-toolchain.sh")
endif()

set(CMAKE_FIND_ROOT_PATH /usr/${triple} ${WIN_TOOLCHAIN_DIR}/qt ${WIN_TOOLCHAIN_DIR}/libusb)
set(CMAKE_PREFIX_PATH ${WIN_TOOLCHAIN_DIR}/qt)
# Qt's moc, rcc and uic in the prefix are programs of this machine.
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# pkg-config of this machine, reading only the Windows libusb's file.
set(ENV{PKG_CONFIG_LIBDIR} ${WIN_TOOLCHAIN_DIR}/libusb/lib/pkgconfig)
set(ENV{PKG_CONFIG_PATH} "")
