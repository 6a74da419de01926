#include "Mpeg2VideoDecoder.h"

#include <algorithm>
#include <cstring>

#include "host/TspFrameLending.h"
#include "host/TspOs.h"

namespace mpv {
namespace {

// Status bits that make an event the caller must collect.
constexpr uint32_t kEventMask = 0x701D00;

// The nominal frame rates of frame_rate_code 0 to 8 (ISO/IEC 13818-2 Table 6-4); codes 9 to 15
// are reserved and give 1/1 like code 0.
constexpr int32_t kRateNumerators[9] = {1, 24000, 24, 25, 30000, 30, 50, 60000, 60};
constexpr int32_t kRateDenominators[9] = {1, 1001, 1, 1, 1001, 1, 1, 1001, 1};

// The high-bit-depth and 10-bit packed formats, which an 8-bit picture is never converted to.
constexpr uint32_t kRefusedFourccs[] = {
    colconv_fourcc('P', '0', '1', '0'), colconv_fourcc('P', '0', '1', '6'),
    colconv_fourcc('P', '2', '1', '0'), colconv_fourcc('P', '2', '1', '6'),
    colconv_fourcc('Y', '2', '1', '0'), colconv_fourcc('Y', '2', '1', '6'),
    colconv_fourcc('Y', '4', '1', '0'), colconv_fourcc('Y', '4', '1', '6'),
    colconv_fourcc('v', '2', '1', '0'), colconv_fourcc('W', '0', '1', '0'),
    colconv_fourcc('W', '0', '1', '1'), colconv_fourcc('W', '0', '1', '2'),
    colconv_fourcc('W', '0', '1', '6'), colconv_fourcc('W', '0', '0', '9'),
    colconv_fourcc('W', '2', '0', '9'), colconv_fourcc('W', '2', '1', '0'),
    colconv_fourcc('W', '2', '1', '1'), colconv_fourcc('W', '2', '1', '2'),
    colconv_fourcc('W', '2', '1', '6'), colconv_fourcc('W', '4', '0', '9'),
    colconv_fourcc('W', '4', '1', '0'), colconv_fourcc('W', '4', '1', '1'),
    colconv_fourcc('W', '4', '1', '2'), colconv_fourcc('W', '4', '1', '6'),
};

bool refusedFourcc(uint32_t fourcc) {
  return std::find(std::begin(kRefusedFourccs), std::end(kRefusedFourccs), fourcc) !=
         std::end(kRefusedFourccs);
}

// The record a picture's information comes from: its first field for a field pair, else its
// frame record.
const Mpeg2StructureRecord& firstStructure(const Mpeg2Picture& p) {
  if (!p.isFieldPair) return p.structures[2];
  return p.structures[0].isField && !p.structures[0].isSecondField ? p.structures[0]
                                                                   : p.structures[1];
}

bool isIntra(const Mpeg2Picture& p) {
  if (!p.isFieldPair) return p.structures[2].header.pictureCodingType == 1;
  return (p.structures[0].isField && p.structures[0].header.pictureCodingType == 1) ||
         (p.structures[1].isField && p.structures[1].header.pictureCodingType == 1);
}

}  // namespace

Mpeg2VideoDecoder::Mpeg2VideoDecoder() : core_(this) {
  sequenceInfo_.frameRateNumerator = sequenceInfo_.frameRateDenominator = 1;
  applySettings();
}

Mpeg2VideoDecoder::~Mpeg2VideoDecoder() {
  resetAll();
  if (converter_) colconv_destroy(converter_);
  TspOs::free(pendingData_);
}

// ---- Settings ------------------------------------------------------------------------------

void Mpeg2VideoDecoder::setPictureDecoding(bool on) {
  pictureDecoding_ = on;
  core_.setOption(Mpeg2Option::kDecodePictures, on ? 1 : 0);
}

void Mpeg2VideoDecoder::setSkipMode(int32_t value) {
  const int32_t mode = value == 1 ? 1 : (value == 2 || value == 3) ? 2 : 0;
  core_.setOption(Mpeg2Option::kSkipMode, mode);
}

void Mpeg2VideoDecoder::setThreadCount(int32_t n) {
  threadCount_ = n == 0 ? 1 : n;
  applySettings();
}

void Mpeg2VideoDecoder::setThreadingMode(int32_t mode) {
  threadingMode_ = mode;
  applySettings();
}

void Mpeg2VideoDecoder::setDcResetBase(int32_t value) {
  dcResetBase_ = value;
  applySettings();
}

void Mpeg2VideoDecoder::setOutputFlags(uint32_t flags) {
  outputFlags_ = flags;
  applySettings();
}

void Mpeg2VideoDecoder::applySettings() {
  core_.setOption(Mpeg2Option::kDisplayOrder, (outputFlags_ & kMpvOutputDisplayOrder) ? 1 : 0);
  core_.setOption(Mpeg2Option::kWorkerCount, threadCount_);
  core_.setOption(Mpeg2Option::kThreaded, threadingMode_ == 1 ? 1 : 0);
  core_.setOption(Mpeg2Option::kDcResetBase, dcResetBase_);
}

bool Mpeg2VideoDecoder::reapplySettings() {
  applySettings();
  return true;
}

void Mpeg2VideoDecoder::setCropRect(int32_t top, int32_t left, int32_t bottom, int32_t right) {
  cropTop_ = top;
  cropLeft_ = left;
  cropBottom_ = bottom;
  cropRight_ = right;
  cropEnabled_ = top != 0 && left != 0 && bottom != 0 && right != 0;
}

void Mpeg2VideoDecoder::setConversionTarget(const VideoPictureDesc* target) {
  conversionTarget_ = *target;
  conversionTargetSet_ = target->width != 0 && target->height != 0;
}

void Mpeg2VideoDecoder::storePendingData(const uint8_t* bytes, int32_t length) {
  const uint32_t n = static_cast<uint32_t>(std::max(length, 0));
  if (pendingDataCapacity_ < n) {
    auto* block = static_cast<uint8_t*>(TspOs::alloc(n));
    if (!block) return;
    TspOs::free(pendingData_);
    pendingData_ = block;
    pendingDataCapacity_ = n;
  }
  if (n) std::memcpy(pendingData_, bytes, n);
  pendingDataLength_ = n;
}

const uint8_t* Mpeg2VideoDecoder::attachedData() const {
  if (!outputPicture_ || outputPicture_->attachedData.empty()) return nullptr;
  return outputPicture_->attachedData.data();
}

// ---- Feeding -------------------------------------------------------------------------------

void Mpeg2VideoDecoder::dropOutputPicture() {
  if (!outputPicture_) return;
  core_.release(outputPicture_);
  outputPicture_ = nullptr;
}

int32_t Mpeg2VideoDecoder::flush() {
  // A picture start code closes the unit in progress.
  static const uint8_t kClose[4] = {0, 0, 1, 0};
  int32_t used = 0;
  if (core_.scan(kClose, 4, &used)) core_.process();
  core_.finish();
  return updateStatus() ? 1 : 0;
}

int32_t Mpeg2VideoDecoder::decode(const uint8_t* data, int32_t length) {
  dropOutputPicture();
  if (!data || length <= 0) return flush();
  if (updateStatus()) return 0;
  uint32_t outOfMemory = statusFlags_ & kMpvStatusOutOfMemory;
  int32_t remaining = length;
  while (remaining > 0) {
    int32_t used = 0;
    const int32_t ready = core_.scan(data + (length - remaining), remaining, &used);
    remaining -= used;
    if (ready) {
      core_.process();
      const bool event = updateStatus();
      outOfMemory |= statusFlags_ & kMpvStatusOutOfMemory;
      if (event) break;
    } else if (used == 0) {
      break;
    }
  }
  // Exhausted memory stays reported for the whole call, whichever unit ran out.
  statusFlags_ |= outOfMemory;
  return length - remaining;
}

int32_t Mpeg2VideoDecoder::decodeCompact(const uint8_t* data, int32_t length) {
  dropOutputPicture();
  if (!data || length <= 0) return flush();
  if (updateStatus()) return 0;
  compact_.append(data, length);
  if (!compact_.empty()) core_.decodeCompactPicture(compact_.data(), compact_.size(), compact_.lost());
  compact_.clear();
  updateStatus();
  return length;
}

bool Mpeg2VideoDecoder::updateStatus() {
  const uint32_t events = core_.takeEvents();
  statusFlags_ = (events & kEventOutOfMemory) ? uint32_t{kMpvStatusOutOfMemory} : 0u;
  if (!pictureDecoding_) {
    if (events & kEventSequenceHeader) statusFlags_ |= kMpvStatusSequenceHeader;
    if (events & kEventSequenceExtension) statusFlags_ |= kMpvStatusSequenceExtension;
    if (events & kEventSequenceEnd) statusFlags_ |= kMpvStatusSequenceEnd;
    if (events & kEventGroupOfPictures) statusFlags_ |= kMpvStatusGopOrIntra;
    if (events & kEventPictureStarted) statusFlags_ |= kMpvStatusPicture;
    if (events & kEventUserData) statusFlags_ |= kMpvStatusUserData;
    core_.handOutNext();  // becomes outputPicture_, announced by no bit
  } else if (events & kEventUserData) {
    statusFlags_ |= kMpvStatusUserData;  // the picture, if any, comes with the next call
  } else if (Mpeg2Picture* p = core_.handOutNext()) {
    (void)p;
    const Mpeg2Picture& out = *outputPicture_;
    if (out.sequence.valid) statusFlags_ |= kMpvStatusSequenceHeader;
    if (out.sequenceExtension.valid) statusFlags_ |= kMpvStatusSequenceExtension;
    if (isIntra(out)) statusFlags_ |= kMpvStatusGopOrIntra;
    statusFlags_ |= kMpvStatusPictureOut | kMpvStatusPicture;
    if (!out.skipped) statusFlags_ |= kMpvStatusDecoded;
    if (out.damaged) statusFlags_ |= kMpvStatusDamaged;
    if (out.userData.count() > 0) statusFlags_ |= kMpvStatusUserData;
  }
  if (statusFlags_ & kEventMask) {
    statusFlags_ |= kMpvStatusEvent;
    return true;
  }
  return false;
}

void Mpeg2VideoDecoder::setOutputPicture(Mpeg2Picture* picture) {
  dropOutputPicture();
  outputPicture_ = picture;
  Mpeg2VideoCore::addRef(picture);
  if (picture && !picture->skipped && conversionTargetSet_) {
    VideoPictureDesc target = conversionTarget_;
    convertPicture(&target, 0);
  }
}

void Mpeg2VideoDecoder::attachPendingData(Mpeg2Picture* picture) {
  if (pendingDataLength_ == 0 || !picture) return;
  const bool second = picture->current().isSecondField;
  if (!second) picture->attachedData.clear();
  picture->attachedData.insert(picture->attachedData.end(), pendingData_,
                               pendingData_ + pendingDataLength_);
  pendingDataLength_ = 0;
}

// ---- Information records -------------------------------------------------------------------

const Mpeg2SequenceInfo* Mpeg2VideoDecoder::sequenceInfo() {
  Mpeg2SequenceInfo& r = sequenceInfo_;
  if (outputPicture_) {
    const Mpeg2SequenceHeader& h = outputPicture_->sequence;
    if (!h.valid) return nullptr;
    r.horizontalSize = h.horizontalSizeValue;
    r.verticalSize = h.verticalSizeValue;
    r.aspectRatioInformation = h.aspectRatioInformation;
    r.frameRateCode = h.frameRateCode;
    r.vbvBufferSize = h.vbvBufferSizeValue;
    r.constrainedParametersFlag = h.constrainedParametersFlag;
    return &r;
  }
  const Mpeg2SequenceHeader& h = core_.sequenceHeader();
  if (!h.valid) return nullptr;
  const Mpeg2SequenceExtension& e = core_.sequenceExtension();
  r.horizontalSize = h.horizontalSizeValue | (e.horizontalSizeExtension << 12);
  r.verticalSize = h.verticalSizeValue | (e.verticalSizeExtension << 12);
  r.aspectRatioInformation = h.aspectRatioInformation;
  r.frameRateCode = h.frameRateCode;
  r.bitRateValue = h.bitRateValue;
  r.vbvBufferSize = h.vbvBufferSizeValue | (e.vbvBufferSizeExtension << 10);
  r.constrainedParametersFlag = h.constrainedParametersFlag;
  r.reserved[0] = r.reserved[1] = 0;
  const int32_t code = h.frameRateCode >= 0 && h.frameRateCode <= 8 ? h.frameRateCode : 0;
  r.frameRateNumerator = kRateNumerators[code];
  r.frameRateDenominator = kRateDenominators[code];
  return &r;
}

const Mpeg2SequenceExtensionInfo* Mpeg2VideoDecoder::sequenceExtensionInfo() {
  const Mpeg2SequenceExtension& e =
      outputPicture_ ? outputPicture_->sequenceExtension : core_.sequenceExtension();
  if (!e.valid) return nullptr;
  sequenceExtensionInfo_ = {e.profileAndLevelIndication, e.progressiveSequence,
                            e.chromaFormat,              e.horizontalSizeExtension,
                            e.verticalSizeExtension,     e.bitRateExtension,
                            e.vbvBufferSizeExtension,    e.lowDelay,
                            e.frameRateExtensionN,       e.frameRateExtensionD};
  return &sequenceExtensionInfo_;
}

const Mpeg2DisplayInfo* Mpeg2VideoDecoder::displayInfo() {
  const Mpeg2SequenceDisplayExtension& d =
      outputPicture_ ? outputPicture_->sequenceDisplay : core_.sequenceDisplay();
  if (!d.valid) return nullptr;
  displayInfo_ = {d.videoFormat,        d.colourDescription,     d.colourPrimaries,
                  d.transferCharacteristics, d.matrixCoefficients, d.displayHorizontalSize,
                  d.displayVerticalSize};
  return &displayInfo_;
}

const Mpeg2PictureInfo* Mpeg2VideoDecoder::pictureInfo() {
  if (!outputPicture_) return nullptr;
  const Mpeg2StructureRecord& s = firstStructure(*outputPicture_);
  const Mpeg2PictureHeader& h = s.header;
  const Mpeg2PictureCodingExtension& c = s.coding;
  const Mpeg2PictureDisplayExtension& d = s.display;
  int32_t* v = pictureInfo_.values;
  const int32_t values[40] = {h.temporalReference,
                              h.pictureCodingType,
                              h.pictureCodingType,
                              h.vbvDelay,
                              h.fullPelForwardVector,
                              h.forwardFCode,
                              h.fullPelBackwardVector,
                              h.backwardFCode,
                              c.fCode[0][0] - 1,
                              c.fCode[0][1] - 1,
                              c.fCode[1][0] - 1,
                              c.fCode[1][1] - 1,
                              c.intraDcPrecision,
                              c.pictureStructure,
                              c.topFieldFirst,
                              c.framePredFrameDct,
                              c.concealmentMotionVectors,
                              c.qScaleType,
                              c.intraVlcFormat,
                              c.alternateScan,
                              c.repeatFirstField,
                              c.chroma420Type,
                              c.progressiveFrame,
                              c.compositeDisplayFlag,
                              c.vAxis,
                              c.fieldSequence,
                              c.subCarrier,
                              c.burstAmplitude,
                              c.subCarrierPhase,
                              d.count,
                              d.horizontalOffset[0],
                              d.horizontalOffset[1],
                              d.horizontalOffset[2],
                              d.verticalOffset[0],
                              d.verticalOffset[1],
                              d.verticalOffset[2],
                              s.quant.loaded[0],
                              s.quant.loaded[1],
                              s.quant.loaded[2],
                              s.quant.loaded[3]};
  std::memcpy(v, values, sizeof values);
  return &pictureInfo_;
}

const Mpeg2GopInfo* Mpeg2VideoDecoder::gopInfo() {
  if (outputPicture_) {
    const Mpeg2Picture& p = *outputPicture_;
    if (!p.group.valid) return nullptr;
    // The picture's running time code.
    gopInfo_ = {p.timeCode[4], p.timeCode[0], p.timeCode[1],   p.timeCode[2],
                p.timeCode[3], p.group.closedGop, p.group.brokenLink};
    return &gopInfo_;
  }
  const Mpeg2GroupOfPictures& g = core_.groupOfPictures();
  if (!g.valid) return nullptr;
  gopInfo_ = {g.dropFrameFlag, g.hours, g.minutes, g.seconds, g.pictures, g.closedGop,
              g.brokenLink};
  return &gopInfo_;
}

void Mpeg2VideoDecoder::userDataInfo(MpvUserDataReport* out) {
  *out = MpvUserDataReport{};
  const Mpeg2UserDataList* list = &core_.userData();
  if (outputPicture_ && outputPicture_->userData.count() > 0) list = &outputPicture_->userData;
  if (list->count() == 0) return;
  userDataItems_.resize(static_cast<size_t>(list->count()));
  for (int32_t i = 0; i < list->count(); ++i) {
    const Mpeg2UserDataItem item = list->item(i);
    userDataItems_[size_t(i)] = {item.length, item.bytes};
  }
  out->count = list->count();
  out->startCode = list->startCode();
  out->items = userDataItems_.data();
}

// ---- Conversion ----------------------------------------------------------------------------

bool Mpeg2VideoDecoder::lendPicture(TspLentPicture* loan) {
  const Mpeg2Picture* p = outputPicture_;
  if (!loan || !p || !p->block || p->skipped || p->chromaFormat != 1 || cropEnabled_ ||
      (outputFlags_ & kMpvOutputField))
    return false;
  const int32_t width = p->displayWidth, height = p->displayHeight;
  if (width < 2 || height < 2) return false;
  const uint8_t* planes[3] = {p->planes.y, p->planes.cb, p->planes.cr};
  const int32_t strides[3] = {p->lumaStride, p->chromaStride, p->chromaStride};
  const uint8_t* start = planes[0];
  const uint8_t* end = planes[0];
  for (int i = 0; i < 3; ++i) {
    const int32_t shift = i == 0 ? 0 : 1;
    const uint8_t* last = planes[i] + static_cast<ptrdiff_t>((height >> shift) - 1) * strides[i];
    start = std::min(start, planes[i]);
    end = std::max(end, last + (width >> shift));
  }
  tspSharedBlockRetain(p->block);
  loan->block = p->block;
  loan->start = start;
  loan->bytes = static_cast<size_t>(end - start);
  for (int i = 0; i < 3; ++i) {
    loan->plane[i] = planes[i];
    loan->stride[i] = strides[i];
  }
  loan->width = width;
  loan->height = height;
  return true;
}

bool Mpeg2VideoDecoder::convertPicture(VideoPictureDesc* target, uint32_t flags) {
  const Mpeg2Picture* p = outputPicture_;
  if (!p || p->skipped || refusedFourcc(target->fourcc)) return false;
  // 4:4:4 has no three-plane FourCC of the converter.
  if (p->chromaFormat != 1 && p->chromaFormat != 2) return false;
  const bool is420 = p->chromaFormat == 1;
  uint8_t* y = p->planes.y;
  uint8_t* cr = p->planes.cr;
  uint8_t* cb = p->planes.cb;
  int32_t lumaStride = p->lumaStride, chromaStride = p->chromaStride;
  int32_t width = p->displayWidth, height = p->displayHeight;
  // The crop rectangle counts only when it lies inside the picture.
  if (cropEnabled_ && cropTop_ >= 0 && cropTop_ < cropBottom_ && cropBottom_ <= height &&
      cropLeft_ >= 0 && cropLeft_ < cropRight_ && cropRight_ <= width) {
    y += static_cast<ptrdiff_t>(cropTop_) * lumaStride + cropLeft_;
    const ptrdiff_t chromaOffset =
        static_cast<ptrdiff_t>(chromaStride) * (is420 ? cropTop_ / 2 : cropTop_) + cropLeft_ / 2;
    cr += chromaOffset;
    cb += chromaOffset;
    width = (cropRight_ - cropLeft_) & ~1;
    height = cropBottom_ - cropTop_;
    if (is420) height &= ~1;
  }
  if ((outputFlags_ & kMpvOutputField) || (flags & kMpvConvertOneField)) {
    lumaStride *= 2;
    chromaStride *= 2;
  }
  if (flags & kMpvConvertHalfHeight) height = (height / 2) & ~1;
  // Nothing to show: a 4:2:0 sequence one row high has no row pair, and halving or cropping
  // a small picture can leave none. No description of an empty picture goes out.
  if (width < 1 || height < 1) return false;
  if (target->fourcc == 0) {
    target->width = static_cast<uint32_t>(width);
    target->height = height;
    target->fourcc = is420 ? colconv_fourcc('Y', 'V', '1', '2') : colconv_fourcc('Y', 'V', '1', '6');
    target->plane[0] = y;
    target->plane[1] = cr;
    target->plane[2] = cb;
    target->stride[0] = lumaStride;
    target->stride[1] = target->stride[2] = chromaStride;
    return true;
  }
  VideoPictureDesc source;
  source.width = std::min(target->width, static_cast<uint32_t>(width));
  source.height = std::min(target->height, height);
  source.fourcc = is420 ? colconv_fourcc('Y', 'V', '1', '2') : colconv_fourcc('Y', 'V', '1', '6');
  source.plane[0] = y;
  source.plane[1] = cr;
  source.plane[2] = cb;
  source.stride[0] = lumaStride;
  source.stride[1] = source.stride[2] = chromaStride;
  if (!converter_) converter_ = colconv_create(threadCount_);
  if (!converter_) return false;
  uint32_t converterFlags = 0;
  if (flags & kMpvConvertInterpolate) {
    converterFlags = (flags & kMpvConvertFilterChroma) ? 0x401 : 0x1;
  } else if (flags & kMpvConvertFilterChroma) {
    converterFlags = 0x2;
  } else if (flags & kMpvConvertSecondField) {
    converterFlags = 0x200;
  } else {
    converterFlags = flags & kMpvConvertSwapFields;
  }
  if (firstStructure(*p).coding.progressiveFrame == 0) converterFlags |= kColconvFlagInterlaced;
  if (threadCount_ <= 1) converterFlags |= kColconvFlagCallerThread;
  return colconv_convert(converter_, target, &source, converterFlags) != 0;
}

// ---- Reset ---------------------------------------------------------------------------------

void Mpeg2VideoDecoder::resetAll() {
  dropOutputPicture();
  core_.reset(true);
  compact_.clear();
  statusFlags_ = 0;
  pendingDataLength_ = 0;
}

void Mpeg2VideoDecoder::resetKeepSequence() {
  dropOutputPicture();
  core_.reset(false);
  compact_.clear();
  statusFlags_ = 0;
}

}  // namespace mpv
