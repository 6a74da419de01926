#include "parsers/isobmff/SampleEntries.h"

#include "parsers/isobmff/BoxFactory.h"
#include "parsers/isobmff/CodecConfigurationBoxes.h"
#include "parsers/isobmff/FourCc.h"
#include "parsers/isobmff/IsoBmffDocument.h"

namespace orbel::abr {

VisualSampleEntry::VisualSampleEntry(const BufferCursor& source, std::string_view type,
                                     uint64_t size, uint32_t headerSize, IsoBox* parent)
    : IsoContainerBox(source, type, size, headerSize, parent, false) {
  BufferCursor c = payloadCursor();
  c.advance(6);
  c.readBE16(fields_.dataReferenceIndex, 2);
  c.advance(16);
  c.readBE16(fields_.width, 2);
  c.readBE16(fields_.height, 2);
  c.readBE32(fields_.horizResolution, 4);
  c.readBE32(fields_.vertResolution, 4);
  c.advance(4);
  c.readBE16(fields_.frameCount, 2);
  fields_.compressorName = BufferCursor::window(c, 32);
  c.advance(32);
  c.readBE16(fields_.depth, 2);
  parseChildren();
}

AudioSampleEntry::AudioSampleEntry(const BufferCursor& source, std::string_view type, uint64_t size,
                                   uint32_t headerSize, IsoBox* parent)
    : IsoContainerBox(source, type, size, headerSize, parent, false) {
  if (payloadSize() >= 4) {
    BufferCursor c = payloadCursor();
    c.advance(6);
    c.readBE16(dataReferenceIndex, 2);
    c.readBE16(entryVersion, 2);
    c.advance(6);
    c.readBE16(channelCount, 2);
    c.readBE16(sampleSize, 2);
    c.advance(4);
    uint32_t w = 0;
    c.readBE32(w, 4);
    sampleRate = (w >> 16) == 0 && w != 0 ? w : w >> 16;
    if (entryVersion == 1 && sampleRate == 1) {
      // AudioSampleEntryV1: the rate is in an "srat" box that follows.
      uint32_t boxSize = 0, boxType = 0;
      c.readBE32(boxSize, 4);
      c.readBE32(boxType, 4);
      if (boxSize == 1) c.advance(8);
      if (boxType == fourCc("srat")) {
        c.advance(4);
        uint32_t rate = 0;
        c.readBE32(rate, 4);
        sampleRate = rate;
      }
    }
    registerReadCheck("MP4A box");
  }
  parseChildren();
}

namespace {

const IsoBox* onlyChild(const IsoBox& box, std::string_view type) {
  BoxList list;
  return box.findChildren(type, list) && list.size() == 1 ? list.front() : nullptr;
}

}  // namespace

std::unique_ptr<FormatDescription> AvcSampleEntry::createFormatDescription() const {
  auto d = std::make_unique<AvcFormatDescription>();
  d->visualInfo = fields();
  if (const auto* avcc = static_cast<const AvcConfigurationBox*>(onlyChild(*this, "avcC"))) {
    d->lengthSize = avcc->lengthSizeMinusOne + 1u;
    for (const ParameterSetEntry& set : avcc->parameterSets) {
      d->addParameterSet(set.nalHeader, set.data);
    }
  }
  return d;
}

std::unique_ptr<FormatDescription> HevcSampleEntry::createFormatDescription() const {
  auto d = std::make_unique<HevcFormatDescription>();
  d->visualInfo = fields();
  if (const auto* hvcc = static_cast<const HevcConfigurationBox*>(onlyChild(*this, "hvcC"))) {
    d->lengthSize = hvcc->lengthSizeMinusOne + 1u;
    for (const NalArrayEntry& array : hvcc->nalArrays) {
      BufferCursor units = array.data;
      for (uint16_t length : array.unitLengths) {
        d->addParameterSet(array.nalUnitType, BufferCursor::window(units, length));
        units.advance(length);
      }
    }
  }
  return d;
}

std::unique_ptr<FormatDescription> Mp4aSampleEntry::createFormatDescription() const {
  uint8_t objectType = 0;
  uint32_t rate = sampleRate & 0xFFFF;
  uint32_t channels = channelCount;
  if (const auto* esds = static_cast<const EsDescriptorBox*>(onlyChild(*this, "esds"))) {
    const DecoderConfig& config = esds->decoderConfig;
    objectType = config.objectTypeIndication;
    if (config.samplingFrequency != 0) {
      rate = config.samplingFrequency;
      // The AudioSpecificConfig's channels, not the entry's: writers put 2 in the entry of a
      // mono track, and an ADTS header with 2 would make a decoder expect a channel pair.
      // 0 (channels given by a program config element) keeps the entry's count.
      if (config.channelConfiguration != 0) channels = config.channelConfiguration;
    }
  }
  return std::make_unique<AacFormatDescription>(objectType, rate, channels);
}

std::unique_ptr<FormatDescription> Ac3SampleEntry::createFormatDescription() const {
  auto d = std::make_unique<FormatDescription>();
  d->isGeneric = false;
  d->codecTag = codec_tag::kAc3;
  return d;
}

std::unique_ptr<FormatDescription> Ec3SampleEntry::createFormatDescription() const {
  auto d = std::make_unique<FormatDescription>();
  d->isGeneric = false;
  d->codecTag = codec_tag::kEc3;
  return d;
}

std::unique_ptr<IsoBox> makeOriginalFormatBox(const IsoBox& entry) {
  const IsoBox* sinf = onlyChild(entry, "sinf");
  if (sinf == nullptr) return nullptr;
  const auto* frma = static_cast<const OriginalFormatBox*>(onlyChild(*sinf, "frma"));
  if (frma == nullptr) return nullptr;
  const std::string original = fourCcText(frma->originalFormat);
  // A protected type would build its own original-format box over the same bytes again.
  if (original == "encv" || original == "enca") return nullptr;
  BufferCursor at = entry.window();
  at.rewind();
  return BoxFactory::create(at, original, entry.window().size(), 8, const_cast<IsoBox*>(&entry));
}

ProtectedVisualSampleEntry::ProtectedVisualSampleEntry(const BufferCursor& source,
                                                       std::string_view type, uint64_t size,
                                                       uint32_t headerSize, IsoBox* parent)
    : VisualSampleEntry(source, type, size, headerSize, parent),
      original_(makeOriginalFormatBox(*this)) {}

std::unique_ptr<FormatDescription> ProtectedVisualSampleEntry::createFormatDescription() const {
  return original_ ? original_->createFormatDescription() : IsoBox::createFormatDescription();
}

ProtectedAudioSampleEntry::ProtectedAudioSampleEntry(const BufferCursor& source,
                                                     std::string_view type, uint64_t size,
                                                     uint32_t headerSize, IsoBox* parent)
    : AudioSampleEntry(source, type, size, headerSize, parent),
      original_(makeOriginalFormatBox(*this)) {}

std::unique_ptr<FormatDescription> ProtectedAudioSampleEntry::createFormatDescription() const {
  return original_ ? original_->createFormatDescription() : IsoBox::createFormatDescription();
}

}  // namespace orbel::abr
