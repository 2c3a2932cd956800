# add_desk_reader_stand_in(target section full_api): the desk-reader
# simulation of deskreader.cpp as a loadable library named after `target`,
# steered by the scenario section `section`; full_api 1 adds the SAM
# identifier and file entry points.
function(add_desk_reader_stand_in target section full_api)
    add_library(${target} MODULE ${CMAKE_SOURCE_DIR}/stand-ins/sdtapi/deskreader.cpp)
    target_compile_definitions(${target} PRIVATE DESK_SECTION="${section}"
                                                 DESK_FULL_API=${full_api})
    target_include_directories(${target} PRIVATE ${CMAKE_SOURCE_DIR}/reader/sdt
                                                 ${CMAKE_SOURCE_DIR}/reader/core)
    target_link_libraries(${target} PRIVATE cardkit)
    set_target_properties(${target} PROPERTIES CXX_VISIBILITY_PRESET hidden)
    if(WIN32)
        set_target_properties(${target} PROPERTIES PREFIX "")
        # The entry points are __stdcall; 32-bit callers look them up by their plain names,
        # as the vendors' libraries export them (no name@N).
        if(CMAKE_SIZEOF_VOID_P EQUAL 4)
            target_link_options(${target} PRIVATE -Wl,--kill-at)
        endif()
    else()
        set_target_properties(${target} PROPERTIES PREFIX "lib")
    endif()
endfunction()
