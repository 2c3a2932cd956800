# The Windows stage of the native build: when WIN_TOOLCHAIN_DIR names a
# finished folder of cmake/win-toolchain.sh, the same source tree is configured
# again with the mingw toolchain file into build/win and built with every build
# of this one. Tests that run its programs under wine check WINDOWS_BUILD_DIR.
#
# Without a toolchain the stage does not exist, and a ctest entry says so:
# "windows_stage" is reported as skipped with WIN_SKIP_REASON, or fails with
# WIN_FAIL_REASON (both set by project.sh); "windows_qtwebsockets" is reported
# as skipped while the toolchain lacks Qt WebSockets.
set(WIN_TOOLCHAIN_DIR "" CACHE PATH "Finished folder of cmake/win-toolchain.sh; empty: no Windows build")
set(WIN_SKIP_REASON "" CACHE STRING "Why this machine skips the Windows stage")
set(WIN_FAIL_REASON "" CACHE STRING "Why the Windows toolchain could not be made")

set(WINDOWS_BUILD_DIR "")

# A ctest entry that only reports: SKIPPED (shown as skipped) or FAIL, and why.
function(add_windows_notice name verdict text)
    set(code 1)
    if(verdict STREQUAL "SKIPPED")
        set(code 77)
    endif()
    add_test(NAME ${name} COMMAND sh -c "echo \"$1: $2\"; exit $3" sh ${verdict} "${text}" ${code})
    set_tests_properties(${name} PROPERTIES SKIP_RETURN_CODE 77)
endfunction()

if(WIN_TOOLCHAIN_DIR AND EXISTS ${WIN_TOOLCHAIN_DIR}/READY AND NOT WIN_FAIL_REASON)
    include(ExternalProject)
    set(WINDOWS_BUILD_DIR ${CMAKE_BINARY_DIR}/win)
    # Part of the configure command, so that Qt WebSockets arriving in the
    # toolchain later configures the Windows build again.
    set(has_websockets OFF)
    if(EXISTS ${WIN_TOOLCHAIN_DIR}/websockets.done)
        set(has_websockets ON)
    endif()
    # A build made with another toolchain folder caches its paths: start anew.
    if(EXISTS ${WINDOWS_BUILD_DIR}/CMakeCache.txt)
        file(STRINGS ${WINDOWS_BUILD_DIR}/CMakeCache.txt used REGEX "^WIN_TOOLCHAIN_DIR:")
        if(NOT used STREQUAL "WIN_TOOLCHAIN_DIR:UNINITIALIZED=${WIN_TOOLCHAIN_DIR}")
            message(STATUS "Windows stage: new toolchain, ${WINDOWS_BUILD_DIR} starts anew")
            file(REMOVE_RECURSE ${WINDOWS_BUILD_DIR} ${CMAKE_BINARY_DIR}/win-stamps)
        endif()
    endif()
    ExternalProject_Add(windows
        SOURCE_DIR ${CMAKE_SOURCE_DIR}
        BINARY_DIR ${WINDOWS_BUILD_DIR}
        PREFIX ${CMAKE_BINARY_DIR}/win-stamps
        CMAKE_GENERATOR Ninja
        CMAKE_ARGS
            -DCMAKE_TOOLCHAIN_FILE=${CMAKE_SOURCE_DIR}/cmake/MingwQt.toolchain.cmake
            -DWIN_TOOLCHAIN_DIR=${WIN_TOOLCHAIN_DIR}
            -DWIN_TOOLCHAIN_HAS_WEBSOCKETS=${has_websockets}
            # The plug-in's interface definition, written by a program of this build.
            -DCARDBRIDGE_IDL_GENERATOR=$<TARGET_FILE:npcardbridge-idl>
            -DCMAKE_BUILD_TYPE=Release
        DEPENDS npcardbridge-idl
        INSTALL_COMMAND ""
        # Ninja in build/win decides what is out of date.
        BUILD_ALWAYS ON
        USES_TERMINAL_CONFIGURE ON
        USES_TERMINAL_BUILD ON)
    message(STATUS "Windows stage: ${WINDOWS_BUILD_DIR} with ${WIN_TOOLCHAIN_DIR}")

    # Qt WebSockets is the one part the toolchain may have had to leave out.
    if(NOT has_websockets)
        set(reason "unknown")
        if(EXISTS ${WIN_TOOLCHAIN_DIR}/websockets.missing)
            file(READ ${WIN_TOOLCHAIN_DIR}/websockets.missing reason)
            string(STRIP "${reason}" reason)
        endif()
        set(text "the Windows toolchain has no Qt WebSockets (${reason}), so the Windows \
reader library is built without the shared reader; cmake/win-toolchain.sh asks again a day later")
        message(WARNING "${text}")
        add_windows_notice(windows_qtwebsockets SKIPPED "${text}")
    endif()
elseif(WIN_FAIL_REASON)
    message(WARNING "Windows stage: ${WIN_FAIL_REASON}")
    add_windows_notice(windows_stage FAIL "the Windows stage could not run: ${WIN_FAIL_REASON}")
else()
    if(NOT WIN_SKIP_REASON)
        set(WIN_SKIP_REASON "no Windows toolchain given (./project.sh test makes one)")
    endif()
    message(WARNING "Windows stage skipped: ${WIN_SKIP_REASON}")
    add_windows_notice(windows_stage SKIPPED "the Windows build and its wine tests did not run: \
${WIN_SKIP_REASON} (see the Windows section of README.md)")
endif()
