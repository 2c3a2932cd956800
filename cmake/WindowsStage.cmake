# The Windows stage of the native build: for each architecture (x64, x86) whose
# WIN_TOOLCHAIN_DIR_<arch> names a finished folder of cmake/win-toolchain.sh,
# the same source tree is configured again with the mingw toolchain file into
# build/win/<arch> and built with every build of this one. WINDOWS_ARCHS lists
# the architectures built; tests of the Windows build read it and
# WINDOWS_BUILD_DIR (build/win).
#
# An architecture without its toolchain is not built, and a ctest entry says
# so: "windows_stage_<arch>" is reported as skipped with WIN_SKIP_REASON, or
# fails with WIN_FAIL_REASON (both set by project.sh).
set(WIN_TOOLCHAIN_DIR_x64 "" CACHE PATH "Finished folder of cmake/win-toolchain.sh x64; empty: no 64-bit Windows build")
set(WIN_TOOLCHAIN_DIR_x86 "" CACHE PATH "Finished folder of cmake/win-toolchain.sh x86; empty: no 32-bit Windows build")
set(WIN_SKIP_REASON "" CACHE STRING "Why this machine skips the Windows stage (or an architecture of it)")
set(WIN_FAIL_REASON "" CACHE STRING "Why the Windows toolchain could not be made")

set(WINDOWS_BUILD_DIR ${CMAKE_BINARY_DIR}/win)
set(WINDOWS_ARCHS "")

# A ctest entry that only reports: SKIPPED (shown as skipped) or FAIL, and why.
function(add_windows_notice name verdict text)
    set(code 1)
    if(verdict STREQUAL "SKIPPED")
        set(code 77)
    endif()
    add_test(NAME ${name} COMMAND sh -c "echo \"$1: $2\"; exit $3" sh ${verdict} "${text}" ${code})
    set_tests_properties(${name} PROPERTIES SKIP_RETURN_CODE 77)
endfunction()

# The single-architecture layout of earlier builds (build/win/bin) goes.
if(EXISTS ${WINDOWS_BUILD_DIR}/CMakeCache.txt)
    message(STATUS "Windows stage: build/win now holds one folder per architecture; the old one goes")
    file(REMOVE_RECURSE ${WINDOWS_BUILD_DIR} ${CMAKE_BINARY_DIR}/win-stamps)
endif()

include(ExternalProject)
foreach(arch x64 x86)
    set(dir ${WIN_TOOLCHAIN_DIR_${arch}})
    set(binary_dir ${WINDOWS_BUILD_DIR}/${arch})
    if(dir AND EXISTS ${dir}/READY)
        # A build made with another toolchain folder caches its paths: start anew.
        if(EXISTS ${binary_dir}/CMakeCache.txt)
            file(STRINGS ${binary_dir}/CMakeCache.txt used REGEX "^WIN_TOOLCHAIN_DIR:")
            if(NOT used STREQUAL "WIN_TOOLCHAIN_DIR:UNINITIALIZED=${dir}")
                message(STATUS "Windows stage: new ${arch} toolchain, ${binary_dir} starts anew")
                file(REMOVE_RECURSE ${binary_dir} ${CMAKE_BINARY_DIR}/win-stamps/${arch})
            endif()
        endif()
        ExternalProject_Add(windows-${arch}
            SOURCE_DIR ${CMAKE_SOURCE_DIR}
            BINARY_DIR ${binary_dir}
            PREFIX ${CMAKE_BINARY_DIR}/win-stamps/${arch}
            CMAKE_GENERATOR Ninja
            CMAKE_ARGS
                -DCMAKE_TOOLCHAIN_FILE=${CMAKE_SOURCE_DIR}/cmake/MingwQt.toolchain.cmake
                -DWIN_ARCH=${arch}
                -DWIN_TOOLCHAIN_DIR=${dir}
                # The plug-in's interface definition, written by a program of this build.
                -DCARDBRIDGE_IDL_GENERATOR=$<TARGET_FILE:npcardbridge-idl>
                -DCMAKE_BUILD_TYPE=Release
            DEPENDS npcardbridge-idl
            INSTALL_COMMAND ""
            # Ninja in build/win/<arch> decides what is out of date.
            BUILD_ALWAYS ON
            # One architecture at a time, each with every core (the console pool).
            USES_TERMINAL_CONFIGURE ON
            USES_TERMINAL_BUILD ON)
        list(APPEND WINDOWS_ARCHS ${arch})
        message(STATUS "Windows stage: ${binary_dir} with ${dir}")
    elseif(WIN_FAIL_REASON)
        message(WARNING "Windows stage (${arch}): ${WIN_FAIL_REASON}")
        add_windows_notice(windows_stage_${arch} FAIL
            "the ${arch} Windows stage could not run: ${WIN_FAIL_REASON}")
    else()
        set(reason "${WIN_SKIP_REASON}")
        if(NOT reason)
            set(reason "no ${arch} Windows toolchain given (./project.sh test makes one)")
        endif()
        message(WARNING "Windows stage (${arch}) skipped: ${reason}")
        add_windows_notice(windows_stage_${arch} SKIPPED "the ${arch} Windows build and its \
tests did not run: ${reason} (see docs/windows.md)")
    endif()
endforeach()
