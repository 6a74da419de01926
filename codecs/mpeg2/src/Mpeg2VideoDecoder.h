// Mpeg2VideoDecoder: the object behind the flat mpvdec_* calls. It feeds elementary-stream
// bytes through the decoding core and stops at every event the caller must collect, keeps the
// status word, holds the picture last handed out (and converts it when asked), attaches the
// caller's blob (the host's time stamp) to the next picture that starts, and fills the
// information records of the control calls. The second instance of a handle decodes the
// compact intra format through decodeCompact.
#pragma once

#include <cstdint>
#include <vector>

#include "Mpeg2CompactStream.h"
#include "Mpeg2VideoCore.h"
#include "convert/ColourConverter.h"
#include "mpeg2/mpvdec.h"

struct TspLentPicture;  // host/TspFrameLending.h

namespace mpv {

class Mpeg2VideoDecoder final : public Mpeg2CoreOwner {
 public:
  Mpeg2VideoDecoder();
  ~Mpeg2VideoDecoder() override;
  Mpeg2VideoDecoder(const Mpeg2VideoDecoder&) = delete;
  Mpeg2VideoDecoder& operator=(const Mpeg2VideoDecoder&) = delete;

  // Bytes consumed; null data or length 0 flushes (1 when an event waits, else 0).
  int32_t decode(const uint8_t* data, int32_t length);
  int32_t decodeCompact(const uint8_t* data, int32_t length);

  void setPictureDecoding(bool on);
  void setSkipMode(int32_t value);
  void setThreadCount(int32_t n);
  void setThreadingMode(int32_t mode);
  void setDcResetBase(int32_t value);
  void setOutputFlags(uint32_t flags);
  void applySettings();
  bool reapplySettings();
  void setCropRect(int32_t top, int32_t left, int32_t bottom, int32_t right);
  void setConversionTarget(const VideoPictureDesc* target);
  void clearConversionTarget() { conversionTargetSet_ = false; }
  void storePendingData(const uint8_t* bytes, int32_t length);
  const uint8_t* attachedData() const;

  const Mpeg2SequenceInfo* sequenceInfo();
  const Mpeg2SequenceExtensionInfo* sequenceExtensionInfo();
  const Mpeg2DisplayInfo* displayInfo();
  const Mpeg2PictureInfo* pictureInfo();
  const Mpeg2GopInfo* gopInfo();
  void userDataInfo(MpvUserDataReport* out);

  // Describes (target FourCC 0) or converts the handed-out picture; false when there is none,
  // it was skipped, the format is refused or the converter refused the conversion.
  bool convertPicture(VideoPictureDesc* target, uint32_t flags);
  // Lends the handed-out 4:2:0 picture in place (the whole picture, as described with no
  // flags): `loan` gets its planes in I420 order and one reference of its block, so the core
  // lays no later picture out in that block until the loan is given back. False, with nothing
  // lent, when there is no such picture (none, skipped, 4:2:2, a field or crop output).
  bool lendPicture(TspLentPicture* loan);

  void resetAll();
  void resetKeepSequence();

  uint32_t statusFlags() const { return statusFlags_; }
  void setStatusFlags(uint32_t value) { statusFlags_ = value; }
  uint32_t outputFlags() const { return outputFlags_; }
  int32_t dcResetBase() const { return dcResetBase_; }
  bool pictureDecoding() const { return pictureDecoding_; }
  Mpeg2VideoCore& core() { return core_; }
  const Mpeg2Picture* outputPicture() const { return outputPicture_; }

  // Owner callbacks of the core.
  void setOutputPicture(Mpeg2Picture* picture) override;
  void attachPendingData(Mpeg2Picture* picture) override;

 private:
  void dropOutputPicture();
  // Rebuilds the status word from the core's events and the next picture to hand out; true
  // when an event waits.
  bool updateStatus();
  int32_t flush();

  bool pictureDecoding_ = false;
  int32_t threadCount_ = 1;
  uint32_t outputFlags_ = 0;
  int32_t threadingMode_ = 0;
  int32_t dcResetBase_ = 128;
  bool cropEnabled_ = false;
  int32_t cropTop_ = 0, cropLeft_ = 0, cropBottom_ = 0, cropRight_ = 0;
  uint32_t statusFlags_ = 0;
  uint8_t* pendingData_ = nullptr;
  uint32_t pendingDataCapacity_ = 0, pendingDataLength_ = 0;
  Mpeg2VideoCore core_;
  Mpeg2Picture* outputPicture_ = nullptr;
  ColourConverter* converter_ = nullptr;
  Mpeg2SequenceInfo sequenceInfo_{};
  Mpeg2SequenceExtensionInfo sequenceExtensionInfo_{};
  Mpeg2DisplayInfo displayInfo_{};
  Mpeg2PictureInfo pictureInfo_{};
  Mpeg2GopInfo gopInfo_{};
  VideoPictureDesc conversionTarget_{};
  bool conversionTargetSet_ = false;
  std::vector<MpvUserDataItem> userDataItems_;
  Mpeg2CompactStream compact_;
};

}  // namespace mpv
