# The DASH media stream (DashStream, its jobs one file each, its maker for the protocol
# selection) and its trick-play
# arithmetic (the piece ranges of a segment, the frame interval, the skip allowance and the
# request delay). Included by pipeline/CMakeLists.txt.
set(FENNICK_PIPELINE_DASH_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/src/DashFailureRules.cpp
  ${CMAKE_CURRENT_LIST_DIR}/src/DashGrouping.cpp
  ${CMAKE_CURRENT_LIST_DIR}/src/DashPositions.cpp
  ${CMAKE_CURRENT_LIST_DIR}/src/DashPresentation.cpp
  ${CMAKE_CURRENT_LIST_DIR}/src/DashReloadPolicy.cpp
  ${CMAKE_CURRENT_LIST_DIR}/src/DashSegmentWalk.cpp
  ${CMAKE_CURRENT_LIST_DIR}/src/DashStream.cpp
  ${CMAKE_CURRENT_LIST_DIR}/src/DashTrickPlay.cpp
  ${CMAKE_CURRENT_LIST_DIR}/src/DashTrickPlayer.cpp
  ${CMAKE_CURRENT_LIST_DIR}/src/DashVideoChoice.cpp)
target_include_directories(fennick_engine_headers INTERFACE ${CMAKE_CURRENT_LIST_DIR}/include)

fennick_engine_tests(dash_pipeline
  ${CMAKE_CURRENT_LIST_DIR}/tests/DashTrickPlayTest.cpp)

fennick_engine_tests(dash_stream
  ${CMAKE_CURRENT_LIST_DIR}/tests/DashStreamRulesTest.cpp
  ${CMAKE_CURRENT_LIST_DIR}/tests/DashListsTest.cpp
  ${CMAKE_CURRENT_LIST_DIR}/tests/DashProtectionTest.cpp
  ${CMAKE_CURRENT_LIST_DIR}/tests/DashPositionsTest.cpp
  ${CMAKE_CURRENT_LIST_DIR}/tests/DashSessionTest.cpp)
if(TARGET streaming_dash_stream_tests)
  # OpenSSL decrypts the samples our maps describe (the tests' oracle).
  find_package(OpenSSL REQUIRED)
  target_link_libraries(streaming_dash_stream_tests PRIVATE OpenSSL::Crypto)
  # The session tests' doubles (a fake session core, a latch) and origin fixtures.
  target_include_directories(streaming_dash_stream_tests PRIVATE
                             ${CMAKE_CURRENT_LIST_DIR}/../../session/tests)
endif()

# The segment readings of the stream (protection maps, the trick-play index table).
sentrava_add_fuzzer(engine_dash_segment SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz/DashSegmentFuzzer.cpp
                    LIBS fennick_pipeline SEEDS ${CMAKE_CURRENT_LIST_DIR}/fuzz/seeds)

# Through the engine and its session core to the test element's lanes.
fennick_engine_tests(dash_end_to_end ${CMAKE_CURRENT_LIST_DIR}/tests/DashEndToEndTest.cpp)
if(TARGET streaming_dash_end_to_end_tests)
  # The test element; the origin tests' shared fixtures.
  target_include_directories(streaming_dash_end_to_end_tests PRIVATE
                             ${CMAKE_CURRENT_LIST_DIR}/../../engine/tests
                             ${CMAKE_CURRENT_LIST_DIR}/../../session/tests)
  # The production DASH maker the session gets from the element's engine.
  target_link_libraries(streaming_dash_end_to_end_tests PRIVATE sentrava_engine_bridge)
endif()

# The streaming element loaded from the plug-in file, as the player loads it, to the
# pictures of its video pad. Its own program, which links nothing of the engine (the plug-in
# carries it: a second copy would clash).
if(SENTRAVA_WITH_TESTS)
  pkg_check_modules(DASH_ELEMENT_GST REQUIRED IMPORTED_TARGET gstreamer-1.0 gstreamer-app-1.0)
  sentrava_add_tests(streaming_dash_element
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/DashElementTest.cpp
    LIBS fennick_test_origin sentrava_gst_tsp_entries PkgConfig::DASH_ELEMENT_GST
    # Only the core and base plug-ins beside ours (the element says "gstreamer").
    ENV "ENGINE_FIXTURES=${CMAKE_BINARY_DIR}/streaming/fixtures"
        "DASH_ELEMENT_PLUGIN=$<TARGET_FILE:Fennick>"
        "GST_PLUGIN_LOADING_WHITELIST=gstreamer:gst-plugins-base" ${SENTRAVA_TSAN_SYSTEM_ENV}
    TIMEOUT 120)
  if(TARGET streaming_dash_element_tests)
    add_dependencies(streaming_dash_element_tests Fennick)
    set_tests_properties(streaming_dash_element PROPERTIES FIXTURES_REQUIRED engine_streams)
  endif()
endif()
