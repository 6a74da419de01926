# The HLS media stream, a file per job (segment walk, playlist reloads, failure rules, variant
# choice, grouping, trick play, transport-stream files, positions), and its helpers: the
# rendition alignment of audio and subtitle segments against the video segment, the rendition
# choice and the track scheduling decisions. Included by pipeline/CMakeLists.txt.
set(FENNICK_PIPELINE_HLS_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/src/HlsFailureRules.cpp
  ${CMAKE_CURRENT_LIST_DIR}/src/HlsGrouping.cpp
  ${CMAKE_CURRENT_LIST_DIR}/src/HlsOfferedVariants.cpp
  ${CMAKE_CURRENT_LIST_DIR}/src/HlsPlaylistReloads.cpp
  ${CMAKE_CURRENT_LIST_DIR}/src/HlsPlayPositions.cpp
  ${CMAKE_CURRENT_LIST_DIR}/src/HlsSegmentWalk.cpp
  ${CMAKE_CURRENT_LIST_DIR}/src/HlsStream.cpp
  ${CMAKE_CURRENT_LIST_DIR}/src/HlsStreamState.cpp
  ${CMAKE_CURRENT_LIST_DIR}/src/HlsTransportStreamFile.cpp
  ${CMAKE_CURRENT_LIST_DIR}/src/HlsTrickPlay.cpp
  ${CMAKE_CURRENT_LIST_DIR}/src/HlsVariantChoice.cpp
  ${CMAKE_CURRENT_LIST_DIR}/src/RenditionAligner.cpp
  ${CMAKE_CURRENT_LIST_DIR}/src/RenditionSelection.cpp
  ${CMAKE_CURRENT_LIST_DIR}/src/RenditionStateMap.cpp
  ${CMAKE_CURRENT_LIST_DIR}/src/TrackScheduling.cpp)
target_include_directories(fennick_engine_headers INTERFACE ${CMAKE_CURRENT_LIST_DIR}/include)

fennick_engine_tests(hls_stream
  ${CMAKE_CURRENT_LIST_DIR}/tests/RenditionAlignerTest.cpp
  ${CMAKE_CURRENT_LIST_DIR}/tests/RenditionSelectionTest.cpp
  ${CMAKE_CURRENT_LIST_DIR}/tests/RenditionStateMapTest.cpp
  ${CMAKE_CURRENT_LIST_DIR}/tests/TrackSchedulingTest.cpp
  ${CMAKE_CURRENT_LIST_DIR}/tests/HlsLiveOriginTest.cpp
  ${CMAKE_CURRENT_LIST_DIR}/tests/HlsOfferedVariantsTest.cpp
  ${CMAKE_CURRENT_LIST_DIR}/tests/HlsPositionsTest.cpp
  ${CMAKE_CURRENT_LIST_DIR}/tests/HlsSessionTest.cpp
  ${CMAKE_CURRENT_LIST_DIR}/tests/HlsStreamScriptedTest.cpp)
if(TARGET streaming_hls_stream_tests)
  # The session tests' doubles (a fake session core, a latch) and origin fixtures.
  target_include_directories(streaming_hls_stream_tests PRIVATE
                             ${CMAKE_CURRENT_LIST_DIR}/../../session/tests)
endif()

sentrava_add_fuzzer(engine_hls_stream SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz/HlsStreamFuzzer.cpp
                    LIBS fennick_pipeline SEEDS ${CMAKE_CURRENT_LIST_DIR}/fuzz/seeds)
