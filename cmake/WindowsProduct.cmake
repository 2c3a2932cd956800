# The Windows build (configured by cmake/WindowsStage.cmake with
# cmake/MingwQt.toolchain.cmake) for one architecture (WIN_ARCH, x64 or x86):
# what ships for Windows, the stand-ins its tests load, and the test programs
# run under wine. build/win/<arch>/bin then holds every file a program needs
# beside it, as an integrator deploys them.
#
# A folder that builds for Windows too is listed here; its CMakeLists.txt uses
# WIN32 where the platforms differ.
set(windows_folders
    reader
    stand-ins/wlt
    stand-ins/sdtapi
    stand-ins/jlsdtapi
    testkit/cards
    testkit/cardres
    tools/translations
    tools/cardread
    pageobject
    plugin
    cardprobe
    stand-ins/nvca_idcard
    bridge
    tests/windows)
foreach(folder ${windows_folders})
    add_subdirectory(${CMAKE_SOURCE_DIR}/${folder} ${CMAKE_BINARY_DIR}/${folder})
endforeach()

# Qt's and the compiler's DLLs, the plug-ins the product loads and libusb,
# copied once at configure time (the toolchain folder never changes).
set(qt ${WIN_TOOLCHAIN_DIR}/qt)
file(GLOB runtime_dlls ${qt}/bin/*.dll ${WIN_TOOLCHAIN_DIR}/libusb/bin/*.dll)
file(COPY ${runtime_dlls} DESTINATION ${OUTPUT_DIR})
foreach(plugin platforms/qwindows platforms/qoffscreen imageformats/qjpeg
               styles/qwindowsvistastyle)
    get_filename_component(kind ${plugin} DIRECTORY)
    file(COPY ${qt}/plugins/${plugin}.dll DESTINATION ${OUTPUT_DIR}/${kind})
endforeach()
