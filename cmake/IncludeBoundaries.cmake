# Include boundaries: a library exports only its own include/ folder. A consumer that needs
# another library's headers links that library (or its headers interface); nobody reaches
# into a src/ folder or includes from the top of the tree.
#
# Included at the end of the top-level CMakeLists.txt, once every folder has been added: it
# fails the configuration when a target of the build exports, in INTERFACE_INCLUDE_DIRECTORIES,
#   - the source root or a folder above it,
#   - the codecs/ folder itself,
#   - a src/ folder (or a folder inside one), except that an INTERFACE target named
#     `<library>_internal` may export the src/ folder of its own folder: that is how a
#     library's own tests, fuzz target and benchmark reach its inside, and nothing else links it,
#   - another target's include folders ($<TARGET_PROPERTY:...>) instead of linking it.
# SENTRAVA_INCLUDE_BOUNDARIES=WARNING reports the same without failing, for a tree whose
# folders are still being moved.

set(SENTRAVA_INCLUDE_BOUNDARIES FATAL_ERROR CACHE STRING
    "What an include-boundary violation does: FATAL_ERROR or WARNING")
set_property(CACHE SENTRAVA_INCLUDE_BOUNDARIES PROPERTY STRINGS FATAL_ERROR WARNING)

# The targets of `dir` and of every folder below it.
function(_sentrava_targets_below dir out)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(subdir ${subdirs})
    _sentrava_targets_below(${subdir} below)
    list(APPEND targets ${below})
  endforeach()
  set(${out} ${targets} PARENT_SCOPE)
endfunction()

# Sets `out` to why `entry` (one exported include folder) crosses a boundary, or to "".
function(_sentrava_include_violation target entry out)
  set(${out} "" PARENT_SCOPE)
  if(entry MATCHES "\\$<TARGET_PROPERTY:")
    set(${out} "passes on another target's include folders (link that target instead)"
        PARENT_SCOPE)
    return()
  endif()
  # Build-tree folders are what the build sees; install-tree folders are not in the tree.
  if(entry MATCHES "^\\$<INSTALL_INTERFACE:")
    return()
  endif()
  string(REGEX REPLACE "^\\$<BUILD_INTERFACE:(.*)>$" "\\1" path "${entry}")
  set(root "${CMAKE_SOURCE_DIR}")
  cmake_path(IS_PREFIX path "${root}" NORMALIZE holdsRoot)
  cmake_path(IS_PREFIX root "${path}" NORMALIZE insideRoot)
  if(holdsRoot)
    set(${out} "is the source root or a folder above it" PARENT_SCOPE)
  elseif(insideRoot)
    cmake_path(RELATIVE_PATH path BASE_DIRECTORY "${root}" OUTPUT_VARIABLE relative)
    cmake_path(SET relative NORMALIZE "${relative}")
    if("/${relative}/" MATCHES "^/codecs/?/$")
      set(${out} "is the codecs/ folder" PARENT_SCOPE)
    elseif("/${relative}/" MATCHES "/src/")
      get_target_property(type ${target} TYPE)
      get_target_property(home ${target} SOURCE_DIR)
      cmake_path(SET ownInside NORMALIZE "${home}/src")
      cmake_path(SET exported NORMALIZE "${path}")
      if(NOT (type STREQUAL "INTERFACE_LIBRARY" AND target MATCHES "_internal$"
              AND exported STREQUAL ownInside))
        set(${out} "is a src/ folder" PARENT_SCOPE)
      endif()
    endif()
  endif()
endfunction()

function(sentrava_check_include_boundaries)
  _sentrava_targets_below(${CMAKE_SOURCE_DIR} targets)
  set(found "")
  foreach(target ${targets})
    get_target_property(type ${target} TYPE)
    if(type STREQUAL "UTILITY")
      continue()
    endif()
    get_target_property(entries ${target} INTERFACE_INCLUDE_DIRECTORIES)
    if(NOT entries)
      continue()
    endif()
    foreach(entry ${entries})
      _sentrava_include_violation(${target} "${entry}" why)
      if(why)
        string(APPEND found "\n  ${target}: ${entry} ${why}")
      endif()
    endforeach()
  endforeach()
  if(found)
    message(${SENTRAVA_INCLUDE_BOUNDARIES}
            "Include boundaries: these targets export include folders they must not:${found}\n"
            "Each library exports only its own include/ folder (see cmake/IncludeBoundaries.cmake).")
  endif()
endfunction()

sentrava_check_include_boundaries()

# The streaming engine's layers (LayerIncludes.cmake): checked at configuration, and again at
# every build by the target engine_layer_includes, so an include added since the last
# configuration fails the build.
include(LayerIncludes)
sentrava_check_layer_includes("${CMAKE_SOURCE_DIR}"
                              "${CMAKE_SOURCE_DIR}/cmake/LayerIncludeExceptions.txt"
                              ${SENTRAVA_INCLUDE_BOUNDARIES})
add_custom_target(engine_layer_includes ALL
  COMMAND ${CMAKE_COMMAND} -DLAYER_ROOT=${CMAKE_SOURCE_DIR}
          -DLAYER_EXCEPTIONS=${CMAKE_SOURCE_DIR}/cmake/LayerIncludeExceptions.txt
          -P ${CMAKE_SOURCE_DIR}/cmake/LayerIncludes.cmake
  COMMENT "Checking the engine's layer includes" VERBATIM)
if(SENTRAVA_WITH_TESTS)
  # The negative tests, each on the tree under cmake/tests/layers: the check must report the
  # include the test names and must not report the allowed one beside it.
  function(sentrava_layer_refusal_test name reported allowed)
    add_test(NAME ${name}
      COMMAND ${CMAKE_COMMAND} -DLAYER_ROOT=${CMAKE_SOURCE_DIR}/cmake/tests/layers
              -P ${CMAKE_SOURCE_DIR}/cmake/LayerIncludes.cmake)
    set_tests_properties(${name} PROPERTIES PASS_REGULAR_EXPRESSION "${reported}"
                         FAIL_REGULAR_EXPRESSION "${allowed}")
  endfunction()
  # The ground includes a parsers header (refused); its parsers header includes the ground.
  sentrava_layer_refusal_test(engine_layer_includes_refused
    "streaming/base/include/base/Up.h: parsers/Clock.h \\(includes a higher layer\\)" "Down.h")
  # The engine folder includes an HLS stream header, which the engine's assembly knows only
  # through the streams' base, and a lower layer's header, which it may.
  sentrava_layer_refusal_test(engine_layer_includes_stream_header_refused
    "streaming/engine/include/engine/Core.h: hls/HlsStream.h \\(a media stream's header"
    "StreamEvents.h")
  # It also includes an HLS manifest reader's header, which the assembly never reads (the
  # variants come as stream events), beside a lower layer's header it may include.
  sentrava_layer_refusal_test(engine_layer_includes_manifest_reader_refused
    "streaming/engine/src/Variants.cpp: parsers/hls/HlsManifest.h \\(a manifest format's header"
    "MillisecondClock.h")
endif()
