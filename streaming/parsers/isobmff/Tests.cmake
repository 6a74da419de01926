# The tests of isobmff/ and samples/ (one program, streaming_isobmff) and the document's fuzz
# target with its seeds.
fennick_engine_tests(isobmff
  ${CMAKE_CURRENT_LIST_DIR}/tests/BoxWriter.cpp
  ${CMAKE_CURRENT_LIST_DIR}/tests/BoxModelTest.cpp
  ${CMAKE_CURRENT_LIST_DIR}/tests/BoxesTest.cpp
  ${CMAKE_CURRENT_LIST_DIR}/tests/FormatDescriptionTest.cpp
  ${CMAKE_CURRENT_LIST_DIR}/tests/DocumentTest.cpp
  ${CMAKE_CURRENT_LIST_DIR}/tests/EncryptionTest.cpp
  ${CMAKE_CURRENT_LIST_DIR}/tests/SampleBytesTest.cpp
  ${CMAKE_CURRENT_LIST_DIR}/tests/StreamsTest.cpp)
if(TARGET streaming_isobmff_tests)
  find_package(nlohmann_json REQUIRED)
  # OpenSSL decrypts the common-encryption samples the records describe (the tests' oracle).
  find_package(OpenSSL REQUIRED)
  target_link_libraries(streaming_isobmff_tests PRIVATE nlohmann_json::nlohmann_json
                        OpenSSL::Crypto)
endif()
if(TARGET streaming_isobmff_tests)
  target_sources(streaming_isobmff_tests PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/../samples/tests/TsPackets.cpp
    ${CMAKE_CURRENT_LIST_DIR}/../samples/tests/AccessUnitTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/../samples/tests/TimelineRebaserTest.cpp)
endif()

sentrava_add_fuzzer(engine_isobmff_document SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz/IsoBmffDocumentFuzzer.cpp
                    LIBS fennick_parsers SEEDS ${CMAKE_CURRENT_LIST_DIR}/fuzz/seeds)
sentrava_add_fuzzer(engine_sample_units
                    SOURCES ${CMAKE_CURRENT_LIST_DIR}/../samples/fuzz/SampleUnitsFuzzer.cpp
                            ${CMAKE_CURRENT_LIST_DIR}/../samples/tests/TsPackets.cpp
                    LIBS fennick_parsers SEEDS ${CMAKE_CURRENT_LIST_DIR}/../samples/fuzz/seeds)
sentrava_add_fuzzer(engine_cenc_records SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz/CencRecordsFuzzer.cpp
                    LIBS fennick_parsers SEEDS ${CMAKE_CURRENT_LIST_DIR}/fuzz/cenc_seeds)
