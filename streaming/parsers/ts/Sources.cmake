# Transport-stream readers of the parsers: the bit reader over buffer cursors, the ID3
# timestamp tag of packed audio, the packet view and PES header, the segment sample builders
# with the records they fill (sample units and containers, segment downloads) and the
# per-track progress record. Included by parsers/CMakeLists.txt.
set(FENNICK_PARSERS_TS_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/BitReader.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Id3Tag.cpp
  ${CMAKE_CURRENT_LIST_DIR}/PesHeader.cpp
  ${CMAKE_CURRENT_LIST_DIR}/SampleGroupContainer.cpp
  ${CMAKE_CURRENT_LIST_DIR}/SegmentSampleBuilder.cpp
  ${CMAKE_CURRENT_LIST_DIR}/TrackProgressRecord.cpp
  ${CMAKE_CURRENT_LIST_DIR}/TsPacketView.cpp)

# The tests join the one streaming_tsread program (made in pipeline/ts/Sources.cmake).
set_property(GLOBAL APPEND PROPERTY FENNICK_TSREAD_TESTS
  ${CMAKE_CURRENT_LIST_DIR}/tests/BitReaderTest.cpp
  ${CMAKE_CURRENT_LIST_DIR}/tests/Id3TagTest.cpp
  ${CMAKE_CURRENT_LIST_DIR}/tests/TsPacketViewTest.cpp
  ${CMAKE_CURRENT_LIST_DIR}/tests/SegmentSampleBuilderTest.cpp)

sentrava_add_fuzzer(engine_ts_packet_view SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz/TsPacketViewFuzzer.cpp
                    LIBS fennick_parsers SEEDS ${CMAKE_CURRENT_LIST_DIR}/fuzz/seeds/ts_packet_view)
sentrava_add_fuzzer(engine_id3_tag SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz/Id3TagFuzzer.cpp
                    LIBS fennick_parsers SEEDS ${CMAKE_CURRENT_LIST_DIR}/fuzz/seeds/id3_tag)
