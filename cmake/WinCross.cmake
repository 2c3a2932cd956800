# Windows programs and DLLs built with mingw-w64 as custom commands that call
# the cross tools directly. In the native build (CardProbe, its library
# stand-in and the test driver, 64-bit) the native compiler stays in charge of
# the project and no second configure step is needed; in the Windows build
# (cmake/WindowsProduct.cmake) the same commands use that build's architecture.

if(WIN32 AND WIN_TRIPLE)
    set(win_triple ${WIN_TRIPLE})
else()
    set(win_triple x86_64-w64-mingw32)
endif()
find_program(WIN_CC ${win_triple}-gcc)
find_program(WIN_CXX ${win_triple}-g++)
find_program(WIN_WINDRES ${win_triple}-windres)
find_program(WIN_DLLTOOL ${win_triple}-dlltool)
find_program(WIN_OBJDUMP ${win_triple}-objdump)

if(WIN_CC AND WIN_CXX AND WIN_WINDRES AND WIN_DLLTOOL AND WIN_OBJDUMP)
    set(WIN_CROSS_FOUND TRUE)
else()
    set(WIN_CROSS_FOUND FALSE)
    message(STATUS "mingw-w64 not found: the Windows programs are not built")
endif()

set(WIN_COMMON_FLAGS -O2 -Wall -Wextra -static-libgcc)

# add_win_binary(<target> OUTPUT <file name in build/bin> LANGUAGE C|CXX
#                SOURCES <files> [OPTIONS <flags and libraries>]
#                [DEPENDS <files>] [TARGETS <targets>])
# Compiles and links in one step; every header of the current source folder
# counts as a dependency, which is simple and exact enough for these sizes.
function(add_win_binary target)
    cmake_parse_arguments(W "" "OUTPUT;LANGUAGE" "SOURCES;OPTIONS;DEPENDS;TARGETS" ${ARGN})
    if(W_LANGUAGE STREQUAL "C")
        set(compiler ${WIN_CC})
    else()
        set(compiler ${WIN_CXX})
        list(APPEND W_OPTIONS -std=c++17 -static-libstdc++)
    endif()
    file(GLOB headers ${CMAKE_CURRENT_SOURCE_DIR}/*.h)
    set(out ${OUTPUT_DIR}/${W_OUTPUT})
    add_custom_command(
        OUTPUT ${out}
        COMMAND ${compiler} ${WIN_COMMON_FLAGS} -o ${out} ${W_SOURCES} ${W_OPTIONS}
        DEPENDS ${W_SOURCES} ${W_DEPENDS} ${headers}
        WORKING_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}
        COMMENT "Building Windows ${W_OUTPUT}"
        COMMAND_EXPAND_LISTS VERBATIM)
    add_custom_target(${target} ALL DEPENDS ${out})
    if(W_TARGETS)
        add_dependencies(${target} ${W_TARGETS})
    endif()
    set_property(TARGET ${target} PROPERTY WIN_OUTPUT ${out})
endfunction()

# add_win_resources(<output variable> <rc file> [DEPENDS <files>]): compiles a
# resource script into an object file for add_win_binary.
function(add_win_resources var rc)
    cmake_parse_arguments(R "" "" "DEPENDS" ${ARGN})
    get_filename_component(name ${rc} NAME_WE)
    set(obj ${CMAKE_CURRENT_BINARY_DIR}/${name}_res.o)
    add_custom_command(
        OUTPUT ${obj}
        COMMAND ${WIN_WINDRES} -O coff -I ${CMAKE_CURRENT_SOURCE_DIR} -i ${rc} -o ${obj}
        DEPENDS ${rc} ${R_DEPENDS}
        WORKING_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}
        COMMENT "Compiling Windows resources ${name}.rc"
        VERBATIM)
    set(${var} ${obj} PARENT_SCOPE)
endfunction()
