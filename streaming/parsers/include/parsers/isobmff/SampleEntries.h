#pragma once
// The sample entries of an stsd box (ISO/IEC 14496-12 12.1 and 12.2): the visual and audio
// entries of the supported codecs and the protected entries "encv" and "enca", which build a
// second entry of their original format over the same bytes.

#include <cstdint>
#include <memory>

#include "parsers/isobmff/FormatDescription.h"
#include "parsers/isobmff/IsoBox.h"

namespace orbel::abr {

class VisualSampleEntry : public IsoContainerBox {
 public:
  VisualSampleEntry(const BufferCursor& source, std::string_view type, uint64_t size,
                    uint32_t headerSize, IsoBox* parent);
  uint32_t payloadOffset() const override { return headerSize_ + 78; }
  const VisualEntryFields& fields() const { return fields_; }

 private:
  VisualEntryFields fields_;
};

class AudioSampleEntry : public IsoContainerBox {
 public:
  AudioSampleEntry(const BufferCursor& source, std::string_view type, uint64_t size,
                   uint32_t headerSize, IsoBox* parent);
  uint32_t payloadOffset() const override { return headerSize_ + 28; }

  uint16_t dataReferenceIndex = 0;
  uint16_t entryVersion = 0;
  uint16_t channelCount = 0;
  uint16_t sampleSize = 0;
  uint32_t sampleRate = 0;  // Hz
};

class AvcSampleEntry : public VisualSampleEntry {
 public:
  using VisualSampleEntry::VisualSampleEntry;
  std::unique_ptr<FormatDescription> createFormatDescription() const override;
};

class HevcSampleEntry : public VisualSampleEntry {
 public:
  using VisualSampleEntry::VisualSampleEntry;
  std::unique_ptr<FormatDescription> createFormatDescription() const override;
};

class Mp4aSampleEntry : public AudioSampleEntry {
 public:
  using AudioSampleEntry::AudioSampleEntry;
  std::unique_ptr<FormatDescription> createFormatDescription() const override;
};

class Ac3SampleEntry : public AudioSampleEntry {
 public:
  using AudioSampleEntry::AudioSampleEntry;
  std::unique_ptr<FormatDescription> createFormatDescription() const override;
};

class Ec3SampleEntry : public AudioSampleEntry {
 public:
  using AudioSampleEntry::AudioSampleEntry;
  std::unique_ptr<FormatDescription> createFormatDescription() const override;
};

// The original-format box of a protected entry: built when the entry has exactly one sinf
// with exactly one frma, never when the frma names a protected entry type itself (that box
// would build another over the same bytes without end).
std::unique_ptr<IsoBox> makeOriginalFormatBox(const IsoBox& entry);

class ProtectedVisualSampleEntry : public VisualSampleEntry {
 public:
  ProtectedVisualSampleEntry(const BufferCursor& source, std::string_view type, uint64_t size,
                             uint32_t headerSize, IsoBox* parent);
  // The original format's description; the generic one without an original-format box.
  std::unique_ptr<FormatDescription> createFormatDescription() const override;
  const IsoBox* originalFormatBox() const { return original_.get(); }

 private:
  std::unique_ptr<IsoBox> original_;
};

class ProtectedAudioSampleEntry : public AudioSampleEntry {
 public:
  ProtectedAudioSampleEntry(const BufferCursor& source, std::string_view type, uint64_t size,
                            uint32_t headerSize, IsoBox* parent);
  std::unique_ptr<FormatDescription> createFormatDescription() const override;
  const IsoBox* originalFormatBox() const { return original_.get(); }

 private:
  std::unique_ptr<IsoBox> original_;
};

}  // namespace orbel::abr
