# Every C++ target of the suite reuses one precompiled header (precompiled.h):
# the Qt and FFmpeg headers are otherwise parsed again for each of the many
# test programs, and that parsing is most of the build's time.
#
# GCC takes a precompiled header only where every macro defined while it was
# made is defined alike, so the header's own target defines just what all
# targets share: QT_CORE_LIB, QT_NO_DEBUG in optimised builds (Qt6::Core), and
# the macros that the top-level CMakeLists.txt defines for the whole build.
# Every target also gets the header's include folders, so that a compiler
# that refuses the precompiled header can still read the header itself.

function(tvx_collect_targets dir out)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(sub IN LISTS subdirs)
    tvx_collect_targets(${sub} sub_targets)
    list(APPEND targets ${sub_targets})
  endforeach()
  set(${out} ${targets} PARENT_SCOPE)
endfunction()

function(tvx_precompile_headers)
  set(include_dirs ${FFMPEG_INCLUDE_DIRS})
  foreach(module Gui Widgets)
    list(APPEND include_dirs $<TARGET_PROPERTY:Qt6::${module},INTERFACE_INCLUDE_DIRECTORIES>)
  endforeach()
  add_library(tvx_pch OBJECT ${PROJECT_SOURCE_DIR}/cmake/precompiled.cpp)
  set_target_properties(tvx_pch PROPERTIES AUTOMOC OFF)
  target_link_libraries(tvx_pch PRIVATE Qt6::Core)
  target_include_directories(tvx_pch SYSTEM PRIVATE ${include_dirs})
  target_precompile_headers(tvx_pch PRIVATE ${PROJECT_SOURCE_DIR}/cmake/precompiled.h)

  tvx_collect_targets(${PROJECT_SOURCE_DIR} targets)
  foreach(target IN LISTS targets)
    get_target_property(type ${target} TYPE)
    if(target STREQUAL "tvx_pch" OR NOT type MATCHES "^(EXECUTABLE|STATIC_LIBRARY|OBJECT_LIBRARY)$")
      continue()
    endif()
    target_include_directories(${target} SYSTEM PRIVATE ${include_dirs})
    target_precompile_headers(${target} REUSE_FROM tvx_pch)
    # Most targets' generated moc unit is empty: loading the header would cost
    # it far more than parsing what little it holds.
    get_target_property(binary_dir ${target} BINARY_DIR)
    set_source_files_properties(${binary_dir}/${target}_autogen/mocs_compilation.cpp
      TARGET_DIRECTORY ${target} PROPERTIES SKIP_PRECOMPILE_HEADERS ON)
  endforeach()
endfunction()
