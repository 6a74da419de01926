# The HLS front: tag table and attribute readers, line reader and scopes, playlist builders,
# segment list, master playlist entries, the parser with its tag handlers, and HlsManifest.
set(FENNICK_HLS_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/AttributeList.cpp
  ${CMAKE_CURRENT_LIST_DIR}/DateRange.cpp
  ${CMAKE_CURRENT_LIST_DIR}/HlsKey.cpp
  ${CMAKE_CURRENT_LIST_DIR}/HlsManifest.cpp
  ${CMAKE_CURRENT_LIST_DIR}/HlsPlaylistBuilder.cpp
  ${CMAKE_CURRENT_LIST_DIR}/HlsRepresentationBuilder.cpp
  ${CMAKE_CURRENT_LIST_DIR}/HlsSegmentBuilder.cpp
  ${CMAKE_CURRENT_LIST_DIR}/M3u8LineReader.cpp
  ${CMAKE_CURRENT_LIST_DIR}/M3u8Parser.cpp
  ${CMAKE_CURRENT_LIST_DIR}/M3u8TagHandlers.cpp
  ${CMAKE_CURRENT_LIST_DIR}/MasterEntry.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Rendition.cpp
  ${CMAKE_CURRENT_LIST_DIR}/RenditionGroupList.cpp
  ${CMAKE_CURRENT_LIST_DIR}/SegmentList.cpp
  ${CMAKE_CURRENT_LIST_DIR}/TagScope.cpp
  ${CMAKE_CURRENT_LIST_DIR}/TagTable.cpp
  ${CMAKE_CURRENT_LIST_DIR}/TrackPath.cpp)
