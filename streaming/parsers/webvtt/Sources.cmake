# The WebVTT reader of the parsers and its text helpers over buffer cursors. Included by
# parsers/CMakeLists.txt.
set(FENNICK_PARSERS_WEBVTT_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/VttText.cpp
  ${CMAKE_CURRENT_LIST_DIR}/WebVttReader.cpp)

set_property(GLOBAL APPEND PROPERTY FENNICK_TSREAD_TESTS
  ${CMAKE_CURRENT_LIST_DIR}/tests/WebVttReaderTest.cpp)

sentrava_add_fuzzer(engine_webvtt_reader SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz/WebVttReaderFuzzer.cpp
                    LIBS fennick_parsers SEEDS ${CMAKE_CURRENT_LIST_DIR}/fuzz/seeds/webvtt_reader)
