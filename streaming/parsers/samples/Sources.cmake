# Access units and frames for the HLS pipeline (the PES router and the assemblers), the
# timeline rebaser and the subsample map.
set(fennick_samples_sources
  ${CMAKE_CURRENT_LIST_DIR}/src/AccessUnitAssembler.cpp
  ${CMAKE_CURRENT_LIST_DIR}/src/AdtsFrameHeader.cpp
  ${CMAKE_CURRENT_LIST_DIR}/src/FrameAssembler.cpp
  ${CMAKE_CURRENT_LIST_DIR}/src/PesRouter.cpp
  ${CMAKE_CURRENT_LIST_DIR}/src/SubsampleMap.cpp
  ${CMAKE_CURRENT_LIST_DIR}/src/TimelineRebaser.cpp)
