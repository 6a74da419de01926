# ISO base media file format: the box model and factory, the file, track, fragment, sample
# entry, codec configuration and common-encryption boxes, the format descriptions, the
# fragmented-MP4 document with its checks, and the samples with their bytes for the decoders.
set(fennick_isobmff_sources
  ${CMAKE_CURRENT_LIST_DIR}/src/BoxFactory.cpp
  ${CMAKE_CURRENT_LIST_DIR}/src/BoxHeader.cpp
  ${CMAKE_CURRENT_LIST_DIR}/src/CodecConfigurationBoxes.cpp
  ${CMAKE_CURRENT_LIST_DIR}/src/DocumentChecks.cpp
  ${CMAKE_CURRENT_LIST_DIR}/src/EncryptionBoxes.cpp
  ${CMAKE_CURRENT_LIST_DIR}/src/EncryptionRecords.cpp
  ${CMAKE_CURRENT_LIST_DIR}/src/EsDescriptors.cpp
  ${CMAKE_CURRENT_LIST_DIR}/src/FileBoxes.cpp
  ${CMAKE_CURRENT_LIST_DIR}/src/FormatDescription.cpp
  ${CMAKE_CURRENT_LIST_DIR}/src/FourCc.cpp
  ${CMAKE_CURRENT_LIST_DIR}/src/FragmentBoxes.cpp
  ${CMAKE_CURRENT_LIST_DIR}/src/IsoBmffDocument.cpp
  ${CMAKE_CURRENT_LIST_DIR}/src/IsoBox.cpp
  ${CMAKE_CURRENT_LIST_DIR}/src/SampleEntries.cpp
  ${CMAKE_CURRENT_LIST_DIR}/src/SampleIterators.cpp
  ${CMAKE_CURRENT_LIST_DIR}/src/SampleRecord.cpp
  ${CMAKE_CURRENT_LIST_DIR}/src/SampleValues.cpp)
# The configuration records are read with the shared bit reader.
target_link_libraries(fennick_engine_headers INTERFACE sentrava_bits)
