# The heap every executable of the project runs with: jemalloc, linked in and
# set up by a symbol compiled into the binary (src/heap/HeapSettings.cpp),
# so that the program, its tools, benchmarks and tests all measure and run
# on the same allocator and nothing has to be set in the environment.
#
# -DVELORAN_SYSTEM_MALLOC=ON keeps the C library's malloc, for sanitizer and
# valgrind-memcheck builds; a fuzzing build keeps it always.
option(VELORAN_SYSTEM_MALLOC "Keep the system's malloc instead of jemalloc" OFF)

if(VELORAN_SYSTEM_MALLOC OR VELORAN_FUZZ)
    set(VELORAN_HEAP_JEMALLOC OFF)
else()
    set(VELORAN_HEAP_JEMALLOC ON)
    pkg_check_modules(JEMALLOC REQUIRED IMPORTED_TARGET jemalloc)
    # An object library: its settings symbol is needed by no one but
    # jemalloc, so it must be linked in whole rather than picked from an
    # archive.
    add_library(veloran_heap OBJECT "${PROJECT_SOURCE_DIR}/src/heap/HeapSettings.cpp")
    target_link_libraries(veloran_heap PUBLIC PkgConfig::JEMALLOC)
    target_compile_definitions(veloran_heap INTERFACE VELORAN_HEAP_JEMALLOC)
    veloran_set_warnings(veloran_heap)
endif()

# The heap's one call for the rest of the program (src/heap/Heap.h): built
# with either malloc, a call that does nothing with the system's.
add_library(veloran_heap_release STATIC
    "${PROJECT_SOURCE_DIR}/src/heap/Heap.cpp" "${PROJECT_SOURCE_DIR}/src/heap/Heap.h")
target_include_directories(veloran_heap_release PUBLIC "${PROJECT_SOURCE_DIR}/src/heap")
if(VELORAN_HEAP_JEMALLOC)
    target_link_libraries(veloran_heap_release PRIVATE PkgConfig::JEMALLOC)
    target_compile_definitions(veloran_heap_release PRIVATE VELORAN_HEAP_JEMALLOC)
endif()
veloran_set_warnings(veloran_heap_release)

# Links the heap into every executable defined in `dir` and the folders
# below it. Called once, after all of them are defined.
function(veloran_link_heap dir)
    if(NOT VELORAN_HEAP_JEMALLOC)
        return()
    endif()
    get_property(targets DIRECTORY "${dir}" PROPERTY BUILDSYSTEM_TARGETS)
    foreach(target IN LISTS targets)
        get_target_property(type ${target} TYPE)
        if(type STREQUAL "EXECUTABLE")
            target_link_libraries(${target} PRIVATE veloran_heap)
        endif()
    endforeach()
    get_property(subdirectories DIRECTORY "${dir}" PROPERTY SUBDIRECTORIES)
    foreach(subdirectory IN LISTS subdirectories)
        veloran_link_heap("${subdirectory}")
    endforeach()
endfunction()
