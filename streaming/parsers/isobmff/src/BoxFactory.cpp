#include "parsers/isobmff/BoxFactory.h"

#include "parsers/isobmff/BoxHeader.h"
#include "parsers/isobmff/CodecConfigurationBoxes.h"
#include "parsers/isobmff/EncryptionBoxes.h"
#include "parsers/isobmff/FileBoxes.h"
#include "parsers/isobmff/FourCc.h"
#include "parsers/isobmff/FragmentBoxes.h"
#include "parsers/isobmff/SampleEntries.h"

namespace orbel::abr {

namespace {

template <typename Box>
std::unique_ptr<IsoBox> createBox(const BufferCursor& source, std::string_view type, uint64_t size,
                                  uint32_t headerSize, IsoBox* parent) {
  return std::make_unique<Box>(source, type, size, headerSize, parent);
}

}  // namespace

const BoxFactory& BoxFactory::instance() {
  static const BoxFactory factory;
  return factory;
}

BoxFactory::BoxFactory() {
  add("ftyp", createBox<FileTypeBox>);
  add("mvhd", createBox<MovieHeaderBox>);
  add("mdhd", createBox<MediaHeaderBox>);
  add("hdlr", createBox<HandlerBox>);
  add("meta", createBox<MetaBox>);
  add("stsd", createBox<SampleDescriptionBox>);
  add("mdat", createBox<MediaDataBox>);
  add("trex", createBox<TrackExtendsBox>);
  add("tfhd", createBox<TrackFragmentHeaderBox>);
  add("tfdt", createBox<TrackFragmentDecodeTimeBox>);
  add("trun", createBox<TrackRunBox>);
  add("sdtp", createBox<SampleDependencyTypeBox>);
  add("sidx", createBox<SegmentIndexBox>);
  for (const char* t : {"avc1", "avc2", "avc3", "avc4"}) add(t, createBox<AvcSampleEntry>);
  for (const char* t : {"hev1", "hvc1"}) add(t, createBox<HevcSampleEntry>);
  add("encv", createBox<ProtectedVisualSampleEntry>);
  add("mp4a", createBox<Mp4aSampleEntry>);
  add("ac-3", createBox<Ac3SampleEntry>);
  add("ec-3", createBox<Ec3SampleEntry>);
  add("enca", createBox<ProtectedAudioSampleEntry>);
  add("avcC", createBox<AvcConfigurationBox>);
  add("hvcC", createBox<HevcConfigurationBox>);
  add("esds", createBox<EsDescriptorBox>);
  add("dac3", createBox<Ac3SpecificBox>);
  add("dec3", createBox<Ec3SpecificBox>);
  add("frma", createBox<OriginalFormatBox>);
  add("schm", createBox<SchemeTypeBox>);
  add("pssh", createBox<ProtectionSystemHeaderBox>);
  add("tenc", createBox<TrackEncryptionBox>);
  add("senc", createBox<SampleEncryptionBox>);
  add("saiz", createBox<AuxInfoSizesBox>);
  add("saio", createBox<AuxInfoOffsetsBox>);
  add("sbgp", createBox<SampleToGroupBox>);
  add("sgpd", createBox<SampleGroupDescriptionBox>);
}

void BoxFactory::add(std::string_view type, BoxCreator creator) {
  registry_[fourCc(type)] = creator;
}

bool BoxFactory::isRegistered(std::string_view type) const {
  return type.size() == 4 && registry_.count(fourCc(type)) != 0;
}

std::unique_ptr<IsoBox> BoxFactory::make(const BufferCursor& source, std::string_view type,
                                         uint64_t size, uint32_t headerSize, IsoBox* parent) const {
  if (type.size() == 4) {
    const auto it = registry_.find(fourCc(type));
    if (it != registry_.end()) return it->second(source, type, size, headerSize, parent);
  }
  if (isContainerType(type)) {
    return std::make_unique<IsoContainerBox>(source, type, size, headerSize, parent);
  }
  return std::make_unique<IsoBox>(source, type, size, headerSize, parent);
}

}  // namespace orbel::abr
