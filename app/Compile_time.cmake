# Compile_time.cpp seeds the clock from __DATE__ and __TIME__, so it must be
# compiled again on every build: an unchanged file would otherwise keep the
# texts of the build that last compiled it. A stamp touched by a target that
# always runs is made a dependency of that unit's object in every directory
# that may compile it (host library, firmware image, tests).
#
# Include this file from the top-level CMakeLists.txt after all targets have
# been defined.
set(CLOCK_BUILD_STAMP ${CMAKE_BINARY_DIR}/clock_build_time.stamp)
add_custom_target(clock_build_stamp ALL
  COMMAND ${CMAKE_COMMAND} -E touch ${CLOCK_BUILD_STAMP}
  BYPRODUCTS ${CLOCK_BUILD_STAMP}
  VERBATIM)

function(clock_collect_dirs dir out)
  set(found ${dir})
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(sub IN LISTS subdirs)
    clock_collect_dirs(${sub} sub_found)
    list(APPEND found ${sub_found})
  endforeach()
  set(${out} ${found} PARENT_SCOPE)
endfunction()

clock_collect_dirs(${CMAKE_SOURCE_DIR} clock_all_dirs)
set_source_files_properties(${CMAKE_SOURCE_DIR}/app/Compile_time.cpp
  DIRECTORY ${clock_all_dirs}
  PROPERTIES OBJECT_DEPENDS ${CLOCK_BUILD_STAMP})
