# Transport-stream readers of the stream pipeline: the packet probe and video start gate, the
# PSI locator, the PMT's track descriptors and the pending lists.
# Included by pipeline/CMakeLists.txt, after parsers/ and session/.
set(FENNICK_PIPELINE_TS_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/PendingList.cpp
  ${CMAKE_CURRENT_LIST_DIR}/PsiLocator.cpp
  ${CMAKE_CURRENT_LIST_DIR}/TrackDescriptor.cpp
  ${CMAKE_CURRENT_LIST_DIR}/TsProbe.cpp
  ${CMAKE_CURRENT_LIST_DIR}/VideoStartGate.cpp)
# The MPEG CRC-32 of the PMT rewrite is the transport-stream processor's (tsp/PsiParser.h).
target_link_libraries(fennick_engine_headers INTERFACE sentrava_tsp)

# One test program for the transport-stream, packed-audio and WebVTT readers of parsers/ and
# pipeline/: the checks against ffprobe share the streams and the origin.
get_property(tsread_tests GLOBAL PROPERTY FENNICK_TSREAD_TESTS)
fennick_engine_tests(tsread
  ${tsread_tests}
  ${CMAKE_CURRENT_LIST_DIR}/tests/TsProbeTest.cpp
  ${CMAKE_CURRENT_LIST_DIR}/tests/PsiTablesTest.cpp
  ${CMAKE_CURRENT_LIST_DIR}/tests/FfprobeChecksTest.cpp
  ${CMAKE_CURRENT_LIST_DIR}/tests/Ffprobe.cpp
  ${CMAKE_CURRENT_LIST_DIR}/tests/SharedOrigin.cpp)
if(TARGET streaming_tsread_tests)
  target_include_directories(streaming_tsread_tests PRIVATE ${CMAKE_CURRENT_LIST_DIR}/tests)
  target_link_libraries(streaming_tsread_tests PRIVATE sentrava_tsp_test_headers sentrava_codec_testsupport)
endif()

sentrava_add_fuzzer(engine_ts_probe SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz/TsProbeFuzzer.cpp
                    LIBS fennick_pipeline SEEDS ${CMAKE_CURRENT_LIST_DIR}/fuzz/seeds/ts_probe)
sentrava_add_fuzzer(engine_psi_tables SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz/PsiTablesFuzzer.cpp
                    LIBS fennick_pipeline SEEDS ${CMAKE_CURRENT_LIST_DIR}/fuzz/seeds/psi_tables)
