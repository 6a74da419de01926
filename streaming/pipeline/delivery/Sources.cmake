# The deliverers of the stream pipeline: the sample planner with the codec configuration and
# the sample hand-over, the transport-stream and sample deliverers (one core, two policies),
# the track set with its readers and the track deliverer. Included by pipeline/CMakeLists.txt.
set(FENNICK_PIPELINE_DELIVERY_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/src/DelivererChoice.cpp
  ${CMAKE_CURRENT_LIST_DIR}/src/OpQueue.cpp
  ${CMAKE_CURRENT_LIST_DIR}/src/SampleDeliverer.cpp
  ${CMAKE_CURRENT_LIST_DIR}/src/SampleDispatch.cpp
  ${CMAKE_CURRENT_LIST_DIR}/src/SamplePlanner.cpp
  ${CMAKE_CURRENT_LIST_DIR}/src/StartGate.cpp
  ${CMAKE_CURRENT_LIST_DIR}/src/TrackDeliverer.cpp
  ${CMAKE_CURRENT_LIST_DIR}/src/TrackSet.cpp
  ${CMAKE_CURRENT_LIST_DIR}/src/TsDeliverer.cpp)
target_include_directories(fennick_engine_headers INTERFACE ${CMAKE_CURRENT_LIST_DIR}/include)

fennick_engine_tests(delivery
  ${CMAKE_CURRENT_LIST_DIR}/tests/DeliveryRaceTest.cpp
  ${CMAKE_CURRENT_LIST_DIR}/tests/DeliveryTestSupport.cpp
  ${CMAKE_CURRENT_LIST_DIR}/tests/SampleDelivererTest.cpp
  ${CMAKE_CURRENT_LIST_DIR}/tests/SamplePlannerTest.cpp
  ${CMAKE_CURRENT_LIST_DIR}/tests/TrackDeliveryEndToEndTest.cpp
  ${CMAKE_CURRENT_LIST_DIR}/tests/TrackDelivererTest.cpp
  ${CMAKE_CURRENT_LIST_DIR}/tests/TsDelivererTest.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../tests/PipelineTestSupport.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../ts/tests/Ffprobe.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../ts/tests/SharedOrigin.cpp)
if(TARGET streaming_delivery_tests)
  target_include_directories(streaming_delivery_tests PRIVATE ${CMAKE_CURRENT_LIST_DIR}/tests
                             ${CMAKE_CURRENT_LIST_DIR}/../tests ${CMAKE_CURRENT_LIST_DIR}/../ts/tests)
endif()

sentrava_add_fuzzer(engine_sample_planner SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz/SamplePlannerFuzzer.cpp
                    LIBS fennick_pipeline SEEDS ${CMAKE_CURRENT_LIST_DIR}/fuzz/seeds/sample_planner)
