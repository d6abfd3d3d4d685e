# Layers: groups of modules, each allowed to include only the layers below it that it names (and what those
# may include). CMake is the one place they are declared; velmora_write_layers() writes them to a file that
# scripts/check-layers reads to hold every #include "..." to the direction.

# velmora_layer_record(<layer> TARGET <target> USES <layer>... SEARCH <dir>... FILES <file>...)
# Records a layer: the target that builds it, the layers it may include, the folders its quoted includes
# are looked up in after the including file's own folder, and its files (absolute paths).
function(velmora_layer_record layer)
    cmake_parse_arguments(PARSE_ARGV 1 arg "" "TARGET" "USES;SEARCH;FILES")
    set_property(GLOBAL APPEND PROPERTY VELMORA_LAYERS ${layer})
    set_property(GLOBAL PROPERTY VELMORA_LAYER_${layer}_TARGET ${arg_TARGET})
    set_property(GLOBAL PROPERTY VELMORA_LAYER_${layer}_USES ${arg_USES})
    set_property(GLOBAL APPEND PROPERTY VELMORA_LAYER_${layer}_SEARCH ${arg_SEARCH})
    velmora_layer_add_files(${layer} ${arg_FILES})
endfunction()

# Adds files (absolute paths, also generated ones) to a recorded layer.
function(velmora_layer_add_files layer)
    set_property(GLOBAL APPEND PROPERTY VELMORA_LAYER_${layer}_FILES ${ARGN})
endfunction()

# Adds include folders to a recorded layer.
function(velmora_layer_add_search layer)
    set_property(GLOBAL APPEND PROPERTY VELMORA_LAYER_${layer}_SEARCH ${ARGN})
endfunction()

# The files of this folder that the patterns name: each pattern is a path relative to the folder without
# its extension ("*" matches any run of characters), and names both its .h and its .cpp files.
function(velmora_layer_glob out)
    set(files)
    foreach(pattern IN LISTS ARGN)
        file(GLOB matched CONFIGURE_DEPENDS
            ${CMAKE_CURRENT_SOURCE_DIR}/${pattern}.h ${CMAKE_CURRENT_SOURCE_DIR}/${pattern}.cpp)
        if(NOT matched)
            message(FATAL_ERROR "Layer pattern ${pattern} names no file in ${CMAKE_CURRENT_SOURCE_DIR}")
        endif()
        list(APPEND files ${matched})
    endforeach()
    list(REMOVE_DUPLICATES files)
    set(${out} ${files} PARENT_SCOPE)
endfunction()

# velmora_one_module(<name> FILES <pattern>...): files of several names that are one module for the check of
# include cycles (patterns as velmora_layer_glob reads them). Only for a class whose members are defined
# across files of its name, each of which includes the class; README.md says which and why.
function(velmora_one_module name)
    cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "FILES")
    velmora_layer_glob(files ${arg_FILES})
    set_property(GLOBAL APPEND PROPERTY VELMORA_ONE_MODULES ${name})
    set_property(GLOBAL PROPERTY VELMORA_ONE_MODULE_${name}_FILES ${files})
endfunction()

# Writes the recorded layers to <path>, one fact a line:
#   built <build folder>          (its generated files are not checked for cycles)
#   layer <name> <target> <used layer>...
#   search <name> <folder>
#   file <name> <path>
#   module <name> <path>          (velmora_one_module)
function(velmora_write_layers path)
    get_property(layers GLOBAL PROPERTY VELMORA_LAYERS)
    set(text "# The layers as CMake declares them (cmake/layers.cmake); read by scripts/check-layers.\n")
    string(APPEND text "built ${CMAKE_BINARY_DIR}\n")
    foreach(layer IN LISTS layers)
        get_property(target GLOBAL PROPERTY VELMORA_LAYER_${layer}_TARGET)
        get_property(uses GLOBAL PROPERTY VELMORA_LAYER_${layer}_USES)
        list(JOIN uses " " uses)
        string(APPEND text "layer ${layer} ${target} ${uses}\n")
        get_property(search GLOBAL PROPERTY VELMORA_LAYER_${layer}_SEARCH)
        foreach(dir IN LISTS search)
            string(APPEND text "search ${layer} ${dir}\n")
        endforeach()
        get_property(files GLOBAL PROPERTY VELMORA_LAYER_${layer}_FILES)
        list(SORT files)
        foreach(file IN LISTS files)
            string(APPEND text "file ${layer} ${file}\n")
        endforeach()
    endforeach()
    get_property(modules GLOBAL PROPERTY VELMORA_ONE_MODULES)
    foreach(module IN LISTS modules)
        get_property(files GLOBAL PROPERTY VELMORA_ONE_MODULE_${module}_FILES)
        foreach(file IN LISTS files)
            string(APPEND text "module ${module} ${file}\n")
        endforeach()
    endforeach()
    file(CONFIGURE OUTPUT ${path} CONTENT "${text}" @ONLY)
endfunction()
