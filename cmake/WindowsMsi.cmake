# The Windows installer packages: add_windows_msi(ARCH BIN OUTPUT [CARDPROBE file])
# builds OUTPUT (CardBridge-<version>-<arch>.msi) with wixl from
# packaging/windows/CardBridge.wxs and the Windows build's folder BIN after
# every build of the Windows stage; the file list comes from BIN at that time
# (packaging/windows/BuildMsi.cmake). Each call records the architecture in the
# global property WINDOWS_MSI_ARCHS, with WINDOWS_MSI_<arch> (the package),
# WINDOWS_MSI_BIN_<arch> and WINDOWS_MSI_REBUILD_<arch>: a script that builds the
# same package with another version (tests/installer builds an upgrade with it).
find_program(WIXL wixl)
find_program(MSIBUILD msibuild)
include(${CMAKE_SOURCE_DIR}/cmake/WinCross.cmake)

function(add_windows_msi arch bin output)
    cmake_parse_arguments(M "" "CARDPROBE" "" ${ARGN})
    if(NOT WIXL OR NOT MSIBUILD)
        message(WARNING "wixl or msibuild missing (package msitools, wixl): no ${output}")
        return()
    endif()
    file(STRINGS ${CMAKE_SOURCE_DIR}/pageobject/productids.h mime_line
         REGEX "define CARDBRIDGE_MIME_TYPE ")
    string(REGEX REPLACE ".*\"([^:\"]*):.*" "\\1" mime "${mime_line}")
    file(STRINGS ${CMAKE_SOURCE_DIR}/bridge/nativemessaging/nativecaller.h ids
         REGEX "ExtensionId = \"")
    string(REGEX REPLACE ".*ChromiumExtensionId = \"([a-p]+)\".*" "\\1" chromium "${ids}")
    string(REGEX REPLACE ".*FirefoxExtensionId = \"([^\"]+)\".*" "\\1" firefox "${ids}")
    set(work ${CMAKE_BINARY_DIR}/msi-${arch})
    set(args
        -DARCH=${arch} -DBIN=${bin} -DWORK=${work} -DSOURCE_DIR=${CMAKE_SOURCE_DIR}
        -DREGISTRY_GENERATOR=$<TARGET_FILE:npcardbridge-wxs> -DMIME=${mime}
        -DCHROMIUM_ID=${chromium} -DFIREFOX_ID=${firefox} -DCARDPROBE=${M_CARDPROBE}
        -DOBJDUMP=${WIN_OBJDUMP} -DWIXL=${WIXL} -DMSIBUILD=${MSIBUILD})
    set(script ${CMAKE_SOURCE_DIR}/packaging/windows/BuildMsi.cmake)
    add_custom_target(msi-${arch} ALL
        COMMAND ${CMAKE_COMMAND} ${args} -DVERSION=${PROJECT_VERSION} -DOUTPUT=${output}
                -P ${script}
        DEPENDS ${script} ${CMAKE_SOURCE_DIR}/packaging/windows/CardBridge.wxs
        BYPRODUCTS ${output}
        COMMENT "Windows installer ${output}"
        VERBATIM)
    add_dependencies(msi-${arch} windows-${arch} npcardbridge-wxs)
    # The same package with VERSION and OUTPUT given as arguments.
    set(rebuild ${CMAKE_BINARY_DIR}/msi-${arch}-rebuild.sh)
    string(REPLACE ";" "' '" quoted "${args}")
    file(GENERATE OUTPUT ${rebuild} CONTENT "#!/bin/sh\n# VERSION OUTPUT\nexec '${CMAKE_COMMAND}' '${quoted}' \"-DWORK=${work}-$1\" \"-DVERSION=$1\" \"-DOUTPUT=$2\" -P '${script}'\n"
         FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ)
    set_property(GLOBAL APPEND PROPERTY WINDOWS_MSI_ARCHS ${arch})
    set_property(GLOBAL PROPERTY WINDOWS_MSI_${arch} ${output})
    set_property(GLOBAL PROPERTY WINDOWS_MSI_BIN_${arch} ${bin})
    set_property(GLOBAL PROPERTY WINDOWS_MSI_REBUILD_${arch} ${rebuild})
endfunction()

# One package for each architecture the Windows stage builds (build/win/<arch>/bin),
# CardProbe from the same folder.
foreach(arch ${WINDOWS_ARCHS})
    add_windows_msi(${arch} ${WINDOWS_BUILD_DIR}/${arch}/bin
        ${CMAKE_BINARY_DIR}/CardBridge-${PROJECT_VERSION}-${arch}.msi
        CARDPROBE ${WINDOWS_BUILD_DIR}/${arch}/bin/CardProbe.exe)
endforeach()
