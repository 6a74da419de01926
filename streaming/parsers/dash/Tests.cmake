# The DASH front's tests (test streaming_dash) and the fuzz target of the MPD reader with its
# addressing.
set(dash_dir ${CMAKE_CURRENT_LIST_DIR})
fennick_engine_tests(dash
  ${dash_dir}/tests/ManifestDocumentTest.cpp
  ${dash_dir}/tests/MpdModelTest.cpp
  ${dash_dir}/tests/OriginDashTest.cpp
  ${dash_dir}/tests/PeriodQueriesTest.cpp
  ${dash_dir}/tests/SegmentAddressingTest.cpp)

sentrava_add_fuzzer(engine_dash_manifest SOURCES ${dash_dir}/fuzz/DashManifestFuzzer.cpp
                    LIBS fennick_parsers SEEDS ${dash_dir}/fuzz/seeds)
