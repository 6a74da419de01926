# Packed-audio readers of the parsers: the ADTS header scanner. Included by
# parsers/CMakeLists.txt.
set(FENNICK_PARSERS_AUDIO_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/AdtsHeaderScanner.cpp)

set_property(GLOBAL APPEND PROPERTY FENNICK_TSREAD_TESTS
  ${CMAKE_CURRENT_LIST_DIR}/tests/AdtsHeaderScannerTest.cpp)

sentrava_add_fuzzer(engine_adts_scanner SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz/AdtsScannerFuzzer.cpp
                    LIBS fennick_parsers SEEDS ${CMAKE_CURRENT_LIST_DIR}/fuzz/seeds/adts_scanner)
