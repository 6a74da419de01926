# The DASH media stream's pieces of the stream pipeline: the trick-play arithmetic (the piece
# ranges of a segment, the frame interval, the skip allowance and the request delay).
# Included by pipeline/CMakeLists.txt.
set(FENNICK_PIPELINE_DASH_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/DashTrickPlay.cpp)

fennick_engine_tests(dash_pipeline
  ${CMAKE_CURRENT_LIST_DIR}/tests/DashTrickPlayTest.cpp)
