# The resources of npCardBridge.dll (Windows build): the type library, compiled
# with widl from the interface definition that the native build's
# npcardbridge-idl writes from the meta-objects, the version resource and the
# manifest. Sets CARDBRIDGE_RC, the configured resource script.
if(NOT CARDBRIDGE_IDL_GENERATOR)
    message(FATAL_ERROR "CARDBRIDGE_IDL_GENERATOR must name the native build's npcardbridge-idl \
(cmake/WindowsStage.cmake passes it)")
endif()
find_program(CARDBRIDGE_WIDL x86_64-w64-mingw32-widl)
if(NOT CARDBRIDGE_WIDL)
    message(FATAL_ERROR "x86_64-w64-mingw32-widl not found: install mingw-w64-tools")
endif()
# The automation type library every dispatch interface refers to, as wine ships it.
find_path(CARDBRIDGE_STDOLE_DIR stdole2.tlb
    PATHS /usr/lib/x86_64-linux-gnu/wine/x86_64-windows /usr/lib/wine/x86_64-windows
    NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH)
if(NOT CARDBRIDGE_STDOLE_DIR)
    message(FATAL_ERROR "stdole2.tlb not found: install wine64")
endif()

# The type library describes the DLL's own architecture.
if(WIN_ARCH STREQUAL "x86")
    set(WIN_TYPELIB_SYSKIND win32)
else()
    set(WIN_TYPELIB_SYSKIND win64)
endif()

set(ax_dir ${CMAKE_CURRENT_LIST_DIR})
set(idl ${CMAKE_CURRENT_BINARY_DIR}/npCardBridge.idl)
set(CARDBRIDGE_TLB ${CMAKE_CURRENT_BINARY_DIR}/npCardBridge.tlb)
add_custom_command(OUTPUT ${idl}
    COMMAND ${CARDBRIDGE_IDL_GENERATOR} ${idl}
    DEPENDS ${CARDBRIDGE_IDL_GENERATOR}
    COMMENT "Writing npCardBridge.idl from the meta-objects"
    VERBATIM)
add_custom_command(OUTPUT ${CARDBRIDGE_TLB}
    COMMAND ${CARDBRIDGE_WIDL} -t --${WIN_TYPELIB_SYSKIND} -I ${ax_dir}/idl
            -L ${CARDBRIDGE_STDOLE_DIR}
            -o ${CARDBRIDGE_TLB} ${idl}
    DEPENDS ${idl} ${ax_dir}/idl/oaidl.idl
    COMMENT "Compiling the type library npCardBridge.tlb"
    VERBATIM)

# The version resource's MIME type: the type of the class information
# "MIMEType" in productids.h, before its first ":".
file(STRINGS ${CMAKE_SOURCE_DIR}/pageobject/productids.h mime_line REGEX "define CARDBRIDGE_MIME_TYPE ")
string(REGEX REPLACE ".*\"([^:\"]*):.*" "\\1" CARDBRIDGE_MIME "${mime_line}")
string(REPLACE "." "," CARDBRIDGE_VERSION_COMMAS ${CARDBRIDGE_VERSION})
set(CARDBRIDGE_MANIFEST ${CMAKE_CURRENT_SOURCE_DIR}/npCardBridge.manifest)
set(CARDBRIDGE_RC ${CMAKE_CURRENT_BINARY_DIR}/npCardBridge.rc)
configure_file(${CMAKE_CURRENT_SOURCE_DIR}/npCardBridge.rc.in ${CARDBRIDGE_RC} @ONLY)
set_source_files_properties(${CARDBRIDGE_RC} PROPERTIES
    OBJECT_DEPENDS "${CARDBRIDGE_TLB};${CARDBRIDGE_MANIFEST}")
