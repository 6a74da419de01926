# The HLS front's tests (test streaming_hls) and the fuzz target of the playlist parser.
set(hls_dir ${CMAKE_CURRENT_LIST_DIR})
fennick_engine_tests(hls
  ${hls_dir}/tests/AttributeListTest.cpp
  ${hls_dir}/tests/DateRangeTest.cpp
  ${hls_dir}/tests/HlsManifestTest.cpp
  ${hls_dir}/tests/LineReaderTest.cpp
  ${hls_dir}/tests/MasterPlaylistTest.cpp
  ${hls_dir}/tests/MediaPlaylistTest.cpp
  ${hls_dir}/tests/OriginPlaylistsTest.cpp
  ${hls_dir}/tests/ParserMessagesTest.cpp
  ${hls_dir}/tests/TagTableTest.cpp
  ${hls_dir}/tests/TrackPathTest.cpp)

sentrava_add_fuzzer(engine_hls_manifest SOURCES ${hls_dir}/fuzz/HlsManifestFuzzer.cpp
                    LIBS fennick_parsers SEEDS ${hls_dir}/fuzz/seeds)
