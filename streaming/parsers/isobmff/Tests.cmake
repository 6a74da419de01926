# The tests of isobmff/ and samples/ (one program, streaming_isobmff) and the document's fuzz
# target with its seeds.
fennick_engine_tests(isobmff
  ${CMAKE_CURRENT_LIST_DIR}/tests/BoxWriter.cpp
  ${CMAKE_CURRENT_LIST_DIR}/tests/BoxModelTest.cpp
  ${CMAKE_CURRENT_LIST_DIR}/tests/BoxesTest.cpp
  ${CMAKE_CURRENT_LIST_DIR}/tests/FormatDescriptionTest.cpp
  ${CMAKE_CURRENT_LIST_DIR}/tests/DocumentTest.cpp
  ${CMAKE_CURRENT_LIST_DIR}/tests/SampleBytesTest.cpp)
