# The DASH front: the MPD model (periods, adaptation sets, representations, descriptors),
# segment addressing, the track queries and track table, the document kept across refreshes
# and DashManifest.
set(FENNICK_DASH_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/DashManifest.cpp
  ${CMAKE_CURRENT_LIST_DIR}/DashRecords.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ManifestDocument.cpp
  ${CMAKE_CURRENT_LIST_DIR}/MpdModel.cpp
  ${CMAKE_CURRENT_LIST_DIR}/MpdText.cpp
  ${CMAKE_CURRENT_LIST_DIR}/SegmentInfo.cpp)
