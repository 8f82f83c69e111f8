# Fails when a source file includes a header of a higher layer. The layers,
# lowest first: engine; settings (the JUCE-free processor core); grid; the
# runtime and the embedded resources stand apart; the processor; the
# editor; the plug-in entry and the stand-alone app on top.
#   cmake -DSOURCE_DIR=<repository> -P tools/check-layers.cmake
cmake_minimum_required(VERSION 3.20)
set(layers engine settings grid runtime resources processor editor plugin standalone)
set(allowed_engine engine)
set(allowed_settings engine settings)
set(allowed_grid engine settings grid)
set(allowed_runtime runtime)
set(allowed_resources resources)
set(allowed_processor engine settings grid runtime resources processor)
set(allowed_editor engine settings grid runtime resources processor editor)
set(allowed_plugin ${layers})
set(allowed_standalone ${layers})

# Which layer each of our header names belongs to.
foreach(layer ${layers})
    file(GLOB_RECURSE headers RELATIVE ${SOURCE_DIR}/${layer} ${SOURCE_DIR}/${layer}/*.h)
    foreach(header ${headers})
        get_filename_component(name ${header} NAME)
        set(owner_${name} ${layer})
    endforeach()
endforeach()

set(back_edges "")
foreach(layer ${layers})
    file(GLOB_RECURSE sources ${SOURCE_DIR}/${layer}/*.h ${SOURCE_DIR}/${layer}/*.cpp)
    foreach(source ${sources})
        file(STRINGS ${source} includes REGEX "^#include \"[^\"]+\"")
        foreach(line ${includes})
            string(REGEX REPLACE "^#include \"([^\"]+)\".*" "\\1" included "${line}")
            get_filename_component(name ${included} NAME)
            if(NOT DEFINED owner_${name})
                continue() # generated or outside our layers
            endif()
            if(NOT "${owner_${name}}" IN_LIST allowed_${layer})
                file(RELATIVE_PATH where ${SOURCE_DIR} ${source})
                list(APPEND back_edges "${where} (${layer}) includes ${included} (${owner_${name}})")
            endif()
        endforeach()
    endforeach()
endforeach()

if(back_edges)
    list(JOIN back_edges "\n  " text)
    message(FATAL_ERROR "includes that run up the layers:\n  ${text}")
endif()
message(STATUS "layers: no include runs up")
