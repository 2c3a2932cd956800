# Install rules for what ships: the reader library with its headers and
# package files (packaging/), the programs for users (tools/, bridge/) and the
# browser plug-in. Stand-ins, the test kit, tests and benchmarks install
# nothing: a target ships only when its folder says ship_program or
# ship_plugin. The rules are for Linux; other builds (the Windows cross build,
# the sanitizer trees of the tests) install nothing.

if(CMAKE_SYSTEM_NAME STREQUAL "Linux" AND NOT SANITIZE)
    set(install_default ON)
else()
    set(install_default OFF)
endif()
option(VR7400_INSTALL "Install rules and the Debian packages" ${install_default})

if(VR7400_INSTALL)
    # Debian's multiarch library folder for every prefix: /usr/lib/<triplet>
    # for packages, /usr/local/lib/<triplet> (on the loader's path) otherwise.
    if(CMAKE_LIBRARY_ARCHITECTURE AND NOT DEFINED CMAKE_INSTALL_LIBDIR)
        set(CMAKE_INSTALL_LIBDIR "lib/${CMAKE_LIBRARY_ARCHITECTURE}"
            CACHE PATH "Object code libraries (lib/${CMAKE_LIBRARY_ARCHITECTURE})")
    endif()
    include(GNUInstallDirs)
    # NPAPI browsers look for plug-ins in a mozilla/plugins folder.
    set(VR7400_PLUGIN_DIR "${CMAKE_INSTALL_LIBDIR}/mozilla/plugins"
        CACHE PATH "Folder of the browser plug-in, relative to the prefix")
    find_program(HELP2MAN_PROGRAM help2man)
    if(NOT HELP2MAN_PROGRAM)
        message(STATUS "help2man not found: the programs are installed without manual pages")
    endif()
endif()

# harden_shipped(<target>): Debian's hardening flags (fortified libc calls
# where optimised, stack protector, read-only relocations bound at load time).
function(harden_shipped target)
    if(VR7400_INSTALL)
        target_compile_options(${target} PRIVATE -fstack-protector-strong)
        target_compile_definitions(${target} PRIVATE
            $<$<NOT:$<CONFIG:Debug>>:_FORTIFY_SOURCE=2>)
        target_link_options(${target} PRIVATE -Wl,-z,relro -Wl,-z,now)
    endif()
endfunction()

# ship_program(<target> <summary>): a program for users, into the bin folder
# (package of the tools), with a manual page made from its --help and
# --version; <summary> is the page's one-line description.
function(ship_program target summary)
    if(NOT VR7400_INSTALL)
        return()
    endif()
    harden_shipped(${target})
    install(TARGETS ${target} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT tools)
    if(HELP2MAN_PROGRAM)
        set(page ${CMAKE_BINARY_DIR}/man/${target}.1)
        set(sections ${CMAKE_SOURCE_DIR}/packaging/man/${target}.h2m)
        if(EXISTS ${sections})
            set(include_sections --include=${sections})
        else()
            set(include_sections)
        endif()
        # The program runs in a clean environment with its log off and its
        # standard error discarded, so that no stray warning (Qt's about a
        # missing XDG_RUNTIME_DIR, a sanitizer's leak report) becomes the
        # page; in a UTF-8 locale (help2man's default is C), so that the
        # Chinese texts survive.
        add_custom_command(OUTPUT ${page}.gz
            COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/man
            COMMAND env -i PATH=/usr/bin:/bin QT_QPA_PLATFORM=offscreen
                    QT_LOGGING_RULES=*=false ASAN_OPTIONS=detect_leaks=0
                    ${HELP2MAN_PROGRAM} --no-info --locale=C.UTF-8 --section=1
                    --name=${summary} ${include_sections} --output=${page}
                    $<TARGET_FILE:${target}>
            COMMAND gzip -9nf ${page}
            DEPENDS ${target} ${sections}
            COMMENT "Manual page of ${target}"
            VERBATIM)
        add_custom_target(${target}-manpage ALL DEPENDS ${page}.gz)
        install(FILES ${page}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT tools)
    endif()
endfunction()

# ship_plugin(<target>): the browser plug-in, into VR7400_PLUGIN_DIR.
function(ship_plugin target)
    if(VR7400_INSTALL)
        harden_shipped(${target})
        install(TARGETS ${target} LIBRARY DESTINATION ${VR7400_PLUGIN_DIR} COMPONENT plugin)
    endif()
endfunction()
