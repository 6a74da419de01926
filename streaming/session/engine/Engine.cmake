# The session core and the engine facade (streaming/session/engine/): the media buffer queues
# the engine hands its lanes through, and what is built around them. Their sources join
# fennick_session (and so fennick_engine); their tests are one program, streaming_engine_tests.
set(engine_dir ${CMAKE_CURRENT_LIST_DIR})
target_include_directories(fennick_engine_headers INTERFACE ${engine_dir}/include)
target_sources(fennick_session PRIVATE
  ${engine_dir}/src/AbrConsumer.cpp
  ${engine_dir}/src/AbrEngine.cpp
  ${engine_dir}/src/AbrEngineCore.cpp
  ${engine_dir}/src/AbrSessionCore.cpp
  ${engine_dir}/src/EngineCallbackAdapter.cpp
  ${engine_dir}/src/ManifestRegistrations.cpp
  ${engine_dir}/src/MediaBufferQueue.cpp
  ${engine_dir}/src/RateControllerLogic.cpp
  ${engine_dir}/src/SessionApi.cpp
  ${engine_dir}/src/SessionCallbackTable.cpp
  ${engine_dir}/src/TrackInfoJson.cpp)
# The tracks information is written by the JSON layer.
target_link_libraries(fennick_engine_headers INTERFACE sentrava_json sentrava_track_lists)

fennick_engine_tests(engine
  ${engine_dir}/tests/AbrConsumerTest.cpp
  ${engine_dir}/tests/AbrEngineCoreTest.cpp
  ${engine_dir}/tests/AbrEngineTest.cpp
  ${engine_dir}/tests/EngineCallbackAdapterTest.cpp
  ${engine_dir}/tests/HlsEndToEndTest.cpp
  ${engine_dir}/tests/ManifestRegistrationsTest.cpp
  ${engine_dir}/tests/MediaBufferQueueTest.cpp
  ${engine_dir}/tests/MediaBufferThreadsTest.cpp
  ${engine_dir}/tests/SessionApiTest.cpp
  ${engine_dir}/tests/SessionCallbackTableTest.cpp
  ${engine_dir}/tests/SessionCoreTest.cpp
  ${engine_dir}/tests/TestElementTest.cpp
  ${engine_dir}/tests/TrackInfoJsonTest.cpp
  ${engine_dir}/../../pipeline/ts/tests/Ffprobe.cpp)
if(TARGET streaming_engine_tests)
  # The new user's program: the engine on a URL, both lanes to files (its test runs it).
  add_executable(engine_lanes ${engine_dir}/tests/EngineLanes.cpp)
  sentrava_test_program_flags(engine_lanes)
  target_link_libraries(engine_lanes PRIVATE fennick_engine Threads::Threads)
  add_dependencies(streaming_engine_tests engine_lanes)
  target_compile_definitions(streaming_engine_tests PRIVATE
                             ENGINE_LANES_PROGRAM="$<TARGET_FILE:engine_lanes>")
  # ffprobe as the oracle of the end-to-end run; the origin tests' shared fixtures.
  target_include_directories(streaming_engine_tests PRIVATE ${engine_dir}/../../pipeline/ts/tests
                             ${engine_dir}/../tests)
endif()

sentrava_add_fuzzer(engine_media_slots SOURCES ${engine_dir}/fuzz/MediaSlotsFuzzer.cpp
                    LIBS fennick_engine)
if(SENTRAVA_FUZZ)
  set(seeds ${CMAKE_BINARY_DIR}/seeds/fuzz_engine_media_slots)
  file(WRITE ${seeds}/vtt "2 WEBVTT\nX-TIMESTAMP-MAP=LOCAL:00:00:00.000,MPEGTS:900000\n\n00:00.000 --> 00:01.000\nHi\n")
  file(WRITE ${seeds}/end ":%X-TIMESTAMP-MAP=MPEGTS:123")
endif()
