# The streaming engine's layers, lowest first: the ground (base/), the parsers, the session,
# the pipeline and, on top, the engine's assembly (engine/). Code of a layer includes only its
# own layer's headers and those of the layers below; an include of a higher layer's header
# fails the configuration, as a boundary crossing does (IncludeBoundaries.cmake). Tests and
# fuzz targets (tests/, fuzz/ folders) are not looked at: their programs link the whole engine.
#
# The includes that still point up are listed, one "file: header" a line, in
# cmake/LayerIncludeExceptions.txt; the layer work removes them there as it removes them in the
# code, and adds none. A listed include that no longer occurs is reported too, so the list
# only shrinks.
#
# Also a script: cmake -DLAYER_ROOT=<tree> [-DLAYER_EXCEPTIONS=<file>] -P LayerIncludes.cmake
# checks the tree at <tree> (its negative test runs it on a tree that breaks the rule).

if(CMAKE_SCRIPT_MODE_FILE)
  cmake_minimum_required(VERSION 3.25)
endif()

# "<folder>:<include prefix>,..." for each layer, lowest first.
set(SENTRAVA_ENGINE_LAYERS
  "streaming/base:base"
  "streaming/parsers:parsers"
  "streaming/session:session"
  "streaming/pipeline:pipeline,hls,dash,delivery"
  "streaming/engine:engine")

# "<folder>:<include prefix>,..." for folders that know a lower layer's headers of those
# prefixes only through its shared interfaces: the engine's assembly knows the media streams by
# their base and the stream events (the bridge makes and registers the HLS and DASH makers).
set(SENTRAVA_ENGINE_LAYER_BARS "streaming/engine:hls,dash")
# The same for a manifest format's readers: the engine's assembly learns a presentation's
# variants from the stream events (the HLS maker and the DASH stream read their manifests).
set(SENTRAVA_ENGINE_FORMAT_BARS "streaming/engine:parsers/hls,parsers/dash")

# The "file: header" lines of includes in the non-test sources under `root`/`folder` whose
# header starts with one of `prefixes` (a list).
function(sentrava_includes_of root folder prefixes out)
  set(found "")
  list(JOIN prefixes "|" alternatives)
  set(pattern "^[ \t]*#[ \t]*include[ \t]*\"(${alternatives})/[^\"]*\"")
  file(GLOB_RECURSE sources RELATIVE "${root}" "${root}/${folder}/*.h" "${root}/${folder}/*.cpp")
  foreach(source ${sources})
    if(source MATCHES "/(tests|fuzz)/")
      continue()
    endif()
    file(STRINGS "${root}/${source}" lines REGEX "${pattern}")
    foreach(line ${lines})
      string(REGEX REPLACE ".*\"([^\"]*)\".*" "\\1" header "${line}")
      list(APPEND found "${source}: ${header}")
    endforeach()
  endforeach()
  set(${out} ${found} PARENT_SCOPE)
endfunction()

# Sets `out` to the "file: header" lines of includes under `root` that point up a layer.
function(sentrava_layer_includes_up root out)
  set(found "")
  set(higher "")
  list(LENGTH SENTRAVA_ENGINE_LAYERS count)
  math(EXPR last "${count} - 1")
  foreach(i RANGE ${last})
    list(GET SENTRAVA_ENGINE_LAYERS ${i} layer)
    string(REGEX REPLACE ":.*" "" folder "${layer}")
    set(higher "")
    math(EXPR next "${i} + 1")
    if(next LESS_EQUAL last)
      foreach(j RANGE ${next} ${last})
        list(GET SENTRAVA_ENGINE_LAYERS ${j} above)
        string(REGEX REPLACE ".*:" "" prefixes "${above}")
        string(REPLACE "," ";" prefixes "${prefixes}")
        list(APPEND higher ${prefixes})
      endforeach()
    endif()
    if(NOT higher OR NOT IS_DIRECTORY "${root}/${folder}")
      continue()
    endif()
    sentrava_includes_of("${root}" "${folder}" "${higher}" lines)
    list(APPEND found ${lines})
  endforeach()
  set(${out} ${found} PARENT_SCOPE)
endfunction()

# Sets `out` to the "file: header" lines of includes that `bars` (a list of
# "<folder>:<include prefix>,...") refuse.
function(sentrava_barred_includes root bars out)
  set(found "")
  foreach(bar ${bars})
    string(REGEX REPLACE ":.*" "" folder "${bar}")
    string(REGEX REPLACE ".*:" "" prefixes "${bar}")
    string(REPLACE "," ";" prefixes "${prefixes}")
    if(IS_DIRECTORY "${root}/${folder}")
      sentrava_includes_of("${root}" "${folder}" "${prefixes}" lines)
      list(APPEND found ${lines})
    endif()
  endforeach()
  set(${out} ${found} PARENT_SCOPE)
endfunction()

# Fails (with `mode`, FATAL_ERROR or WARNING) on an include up a layer that `exceptions`
# (a file, may be empty) does not list, and on a listed one that is gone.
function(sentrava_check_layer_includes root exceptions mode)
  sentrava_layer_includes_up("${root}" found)
  sentrava_barred_includes("${root}" "${SENTRAVA_ENGINE_LAYER_BARS}" barred)
  sentrava_barred_includes("${root}" "${SENTRAVA_ENGINE_FORMAT_BARS}" formats)
  set(allowed "")
  if(exceptions AND EXISTS "${exceptions}")
    file(STRINGS "${exceptions}" allowed REGEX "^[^#]")
  endif()
  set(report "")
  foreach(entry ${found})
    if(NOT entry IN_LIST allowed)
      string(APPEND report "\n  ${entry} (includes a higher layer)")
    endif()
  endforeach()
  foreach(entry ${barred})
    string(APPEND report "\n  ${entry} (a media stream's header: include the streams' base)")
  endforeach()
  foreach(entry ${formats})
    string(APPEND report "\n  ${entry} (a manifest format's header: take the stream events)")
  endforeach()
  foreach(entry ${allowed})
    if(NOT entry IN_LIST found)
      string(APPEND report "\n  ${entry} (listed as an exception but gone: remove the line)")
    endif()
  endforeach()
  if(report)
    message(${mode}
            "Engine layers: base, parsers, session, pipeline, engine, lowest first:${report}\n"
            "See cmake/LayerIncludes.cmake.")
  endif()
endfunction()

if(CMAKE_SCRIPT_MODE_FILE AND LAYER_ROOT)
  get_filename_component(root "${LAYER_ROOT}" ABSOLUTE)
  sentrava_check_layer_includes("${root}" "${LAYER_EXCEPTIONS}" FATAL_ERROR)
endif()
