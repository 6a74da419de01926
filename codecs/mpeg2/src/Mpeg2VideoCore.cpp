#include "Mpeg2VideoCore.h"

#include <algorithm>
#include <cstring>

#include "Mpeg2SliceJob.h"
#include "Mpeg2Tables.h"
#include "cpu/CpuFeatures.h"
#include "host/TspFrameLending.h"
#include "host/TspOs.h"
#include "mpeg2/mpvdec.h"

// The routine the worker pool runs for a picture job.
int mpvdec_slice_job_run(void* job) {
  mpv::Mpeg2VideoCore::decodeJob(static_cast<mpv::Mpeg2SliceJob*>(job));
  return 0;
}

namespace mpv {
namespace {

constexpr int32_t kMaxWorkers = 32;
constexpr size_t kFirstSliceBuffer = 0x20000;
// Room after the last plane for the kernels' reads beyond the samples they use: up to 7 bytes
// past a row, and one row more.
constexpr size_t kPlaneSlack = 4096 + 128;

bool isSlice(int32_t code) { return code >= 0x101 && code <= 0x1AF; }

bool structureDone(const Mpeg2Picture* p) {
  return p->lastStructure == 2 || p->structures[p->lastStructure].isSecondField || p->pairClosed;
}

}  // namespace

Mpeg2VideoCore::Mpeg2VideoCore(Mpeg2CoreOwner* owner) : owner_(owner) {
  cpuWord_ = colconv_detect_cpu();
  reset(true);
}

Mpeg2VideoCore::~Mpeg2VideoCore() {
  reset(true);
  waitAllJobs();
  for (Mpeg2Picture* p : pool_) {
    for (auto& rows : p->rows)
      for (int32_t slot : rows)
        if (slot >= 0) TspOs::semaphoreClose(slot);
    tspSharedBlockRelease(p->block);  // a block still lent out lives on with its readers
    delete p;
  }
}

bool Mpeg2VideoCore::setOption(Mpeg2Option option, int32_t value) {
  switch (option) {
    case Mpeg2Option::kDisplayOrder: displayOrder_ = value != 0; return true;
    case Mpeg2Option::kWorkerCount:
      workers_ = compact_ ? 1 : std::clamp(value, 1, kMaxWorkers);
      if (workers_ > 1 && threadedOption_) TspOs::createWorkerPool(2 * workers_);
      threaded_ = threadedOption_ && workers_ > 1;
      return true;
    case Mpeg2Option::kDcResetBase: dcResetBase_ = value; return true;
    case Mpeg2Option::kSkipMode: skipMode_ = value; return true;
    case Mpeg2Option::kThreaded:
      threadedOption_ = value != 0;
      if (workers_ > 1 && threadedOption_) TspOs::createWorkerPool(2 * workers_);
      threaded_ = threadedOption_ && workers_ > 1;
      return true;
    case Mpeg2Option::kDecodePictures: decodePictures_ = value != 0; return true;
  }
  return false;
}

void Mpeg2VideoCore::setMaxPictureSize(int32_t width, int32_t height) {
  maxWidth_ = std::clamp(width, 16, 16384);
  maxHeight_ = std::clamp(height, 16, 16384);
}

uint32_t Mpeg2VideoCore::takeEvents() {
  const uint32_t e = events_;
  events_ = 0;
  return e;
}

// ---- Units ---------------------------------------------------------------------------------

// Appends input bytes to the unit in progress (none before the first start code). An
// over-long unit loses the newest half of its bytes and decodes damaged.
void Mpeg2VideoCore::appendToUnit(const uint8_t* data, int32_t count) {
  for (int32_t m = std::max(0, count - 4); m < count; ++m) word_ = (word_ << 8) | data[m];
  if (unitCode_ < 0 || count <= 0) return;
  while (count > 0) {
    if (unit_.size() >= unitCapacity_) unit_.resize(std::max<size_t>(unitCapacity_ / 2, 4));
    const int32_t n = static_cast<int32_t>(std::min<size_t>(count, unitCapacity_ - unit_.size()));
    unit_.insert(unit_.end(), data, data + n);
    data += n;
    count -= n;
  }
}

// A start code whose last byte `code` has just been appended: true when it completes the unit.
bool Mpeg2VideoCore::onStartCode(uint8_t codeByte) {
  const int32_t code = 0x100 | codeByte;
  if (unitCode_ < 0) {  // the first start code: bytes before it are dropped
    unit_.assign({0, 0, 1, codeByte});
    unitCode_ = code;
    return false;
  }
  if (code == 0x1B2 || code == 0x1B5) return false;       // they stay inside their header's unit
  if (isSlice(unitCode_) && isSlice(code)) return false;  // a picture's slices are one unit
  nextCode_ = code;
  unitReady_ = true;
  return true;
}

int32_t Mpeg2VideoCore::scan(const uint8_t* data, int32_t length, int32_t* consumed) {
  *consumed = 0;
  if (unitReady_ || !data || length <= 0) return 0;
  int32_t i = 0;
  // A prefix 00 00 01 that ended the previous input: this input's first byte is its code.
  if ((word_ & 0xFFFFFFu) == 0x000001u) {
    appendToUnit(data, 1);
    i = 1;
    if (onStartCode(data[0])) {
      *consumed = 1;
      return 1;
    }
  }
  while (i < length) {
    const auto* one = static_cast<const uint8_t*>(std::memchr(data + i, 1, size_t(length - i)));
    if (!one) break;
    const int32_t k = static_cast<int32_t>(one - data);
    // The two bytes before the 01, from this input or (at its start) from the word.
    const uint32_t before1 = k >= 1 ? data[k - 1] : (word_ & 0xFF);
    const uint32_t before2 = k >= 2 ? data[k - 2] : k == 1 ? (word_ & 0xFF) : ((word_ >> 8) & 0xFF);
    if (before1 != 0 || before2 != 0) {
      appendToUnit(data + i, k + 1 - i);
      i = k + 1;
      continue;
    }
    if (k + 1 >= length) {  // the code byte comes with the next input
      appendToUnit(data + i, length - i);
      *consumed = length;
      return 0;
    }
    appendToUnit(data + i, k + 2 - i);
    i = k + 2;
    if (onStartCode(data[k + 1])) {
      *consumed = i;
      return 1;
    }
  }
  appendToUnit(data + i, length - i);
  *consumed = length;
  return 0;
}

int32_t Mpeg2VideoCore::process() {
  if (!unitReady_) return 0;
  unitReady_ = false;
  const int64_t size = static_cast<int64_t>(unit_.size());
  if (size > 4) processUnit(unit_.data(), size);
  unit_.erase(unit_.begin(), unit_.end() - 4);
  unitCode_ = nextCode_;
  if (unitCode_ == 0x1B7) {  // a sequence end code is a unit of its own
    processUnit(unit_.data(), 4);
    unit_.clear();
    unitCode_ = -1;
  }
  return 0;
}

void Mpeg2VideoCore::finish() {
  if (unitReady_) process();
  if (unitCode_ >= 0) {
    static const uint8_t kPictureStart[4] = {0, 0, 1, 0};
    unit_.insert(unit_.end(), kPictureStart, kPictureStart + 4);
    nextCode_ = 0x100;
    unitReady_ = true;
    const int64_t size = static_cast<int64_t>(unit_.size());
    if (size > 8 || isSlice(unitCode_)) processUnit(unit_.data(), size);
  }
  unit_.clear();
  unitCode_ = -1;
  unitReady_ = false;
  word_ = 0xFFFFFFFFu;
  finishCurrentPicture();
  closeStream();
}

void Mpeg2VideoCore::processUnit(const uint8_t* data, int64_t size) {
  const int32_t code = 0x100 | data[3];
  if (pictureInProgress_ && (code == 0x100 || code >= 0x1B0)) finishCurrentPicture();
  if (code == 0x100) {
    onPictureHeader(data, size);
  } else if (code == 0x1B3) {
    onSequenceHeader(data, size);
  } else if (code == 0x1B7) {
    events_ |= kEventSequenceEnd;
    closeStream();
    if (sequenceAccepted_) {
      pictureInProgress_ = groupSeen_ = sequenceAccepted_ = false;
      sequenceEnded_ = true;
    }
  } else if (code == 0x1B8) {
    BitReader r;
    r.init(data + 4, static_cast<size_t>(size - 4));
    userData_.clear(0x1B8);
    if (parseGroupOfPictures(r, &group_)) {
      readExtensionsAndUserData(data, size, 4 + r.bytePosition(), 0x1B8);
      events_ |= kEventGroupOfPictures;
      groupSeen_ = true;
      // A first field still waiting for its second is closed alone: its other field's and its
      // frame's rows are posted, so that pictures predicted from it never wait for them.
      if (secondFieldExpected_) closeUnpairedField();
      pictureInProgress_ = secondFieldExpected_ = false;
    }
  } else if (isSlice(code)) {
    onSlices(data, size);
  } else {
    pictureInProgress_ = false;
  }
}

// Extensions and user data after a header: identifiers 1, 2, 3 after a sequence header; 3, 7,
// 8 after a picture header; 3 after a group; others skipped. Returns the end of the last one.
int64_t Mpeg2VideoCore::readExtensionsAndUserData(const uint8_t* data, int64_t size, int64_t from,
                                                  int32_t headerCode) {
  int64_t at = findStartCode(data, size, from);
  while (at >= 0) {
    const int32_t code = 0x100 | data[at + 3];
    const int64_t payload = at + 4;
    const int64_t next = findStartCode(data, size, payload);
    const int64_t end = next < 0 ? size : next;
    if (code == 0x1B2) {
      userData_.add(data + payload, static_cast<int32_t>(end - payload));
      if (headerCode == 0x100)
        pictureUserData_.add(data + payload, static_cast<int32_t>(end - payload));
      events_ |= kEventUserData;
    } else if (code == 0x1B5 && end > payload) {
      BitReader r;
      r.init(data + payload, static_cast<size_t>(end - payload));
      const uint32_t id = r.read(4);
      if (headerCode == 0x1B3 && id == 1) {
        if (parseSequenceExtension(r, &sequenceExtension_)) {
          mpeg2Syntax_ = true;
          events_ |= kEventSequenceExtension;
        }
      } else if (headerCode == 0x1B3 && id == 2) {
        parseSequenceDisplayExtension(r, &sequenceDisplay_);
      } else if (id == 3) {
        parseQuantMatrixExtension(r, &matrices_);
      } else if (headerCode == 0x100 && id == 8) {
        parsePictureCodingExtension(r, &coding_);
      } else if (headerCode == 0x100 && id == 7 && coding_.valid) {
        parsePictureDisplayExtension(r, sequenceExtension_.progressiveSequence, coding_,
                                     &pictureDisplay_);
      }
    } else {
      return at;
    }
    at = next;
  }
  return size;
}

void Mpeg2VideoCore::onSequenceHeader(const uint8_t* data, int64_t size) {
  BitReader r;
  r.init(data + 4, static_cast<size_t>(size - 4));
  userData_.clear(0x1B3);
  Mpeg2SequenceHeader header;
  if (!parseSequenceHeader(r, &header, &matrices_)) {
    sequenceAccepted_ = false;
    return;
  }
  sequence_ = header;
  sequenceExtension_ = Mpeg2SequenceExtension{};
  sequenceDisplay_ = Mpeg2SequenceDisplayExtension{};
  coding_ = Mpeg2PictureCodingExtension{};
  pictureDisplay_ = Mpeg2PictureDisplayExtension{};
  mpeg2Syntax_ = false;
  static const int32_t kRates[9] = {0, 24, 24, 25, 30, 30, 50, 60, 60};
  if (header.frameRateCode >= 1 && header.frameRateCode <= 8)
    nominalRate_ = kRates[header.frameRateCode];
  readExtensionsAndUserData(data, size, 4 + r.bytePosition(), 0x1B3);
  acceptSequence(header);
}

// The check and the actions of an accepted sequence header, once its extensions are read.
bool Mpeg2VideoCore::acceptSequence(const Mpeg2SequenceHeader& header) {
  const Mpeg2SequenceExtension& e = sequenceExtension_;
  fullWidth_ = header.horizontalSizeValue | (e.horizontalSizeExtension << 12);
  fullHeight_ = header.verticalSizeValue | (e.verticalSizeExtension << 12);
  if (e.valid && e.frameRateExtensionN && e.frameRateExtensionD)
    nominalRate_ = ((e.frameRateExtensionN + 1) * nominalRate_ * 2 + (e.frameRateExtensionD + 1)) /
                   (2 * (e.frameRateExtensionD + 1));
  // Accepted: an MPEG-2 sequence (with its extension) of a size up to the cap and a chroma
  // format that is not the reserved 0.
  const bool accepted = (e.valid || compact_) && fullWidth_ >= 1 && fullHeight_ >= 1 && fullWidth_ <= maxWidth_ &&
                        fullHeight_ <= maxHeight_ && e.chromaFormat >= 1 && e.chromaFormat <= 3;
  if (!accepted) {
    sequenceAccepted_ = false;
    return false;
  }
  const size_t vbvBytes = static_cast<size_t>(header.vbvBufferSizeValue) * 2 * 2048;
  unitCapacity_ = std::max(unitCapacity_, (vbvBytes + 0xFFFF) & ~size_t{0xFFFF});
  events_ |= kEventSequenceHeader;
  if (fullWidth_ != acceptedWidth_ || fullHeight_ != acceptedHeight_ ||
      header.aspectRatioInformation != acceptedAspect_ ||
      (lastGeometry_.chromaFormat && e.chromaFormat != lastGeometry_.chromaFormat)) {
    closeStream();
    release(older_);
    if (newer_ != older_) release(newer_);
    older_ = newer_ = nullptr;
  }
  acceptedWidth_ = fullWidth_;
  acceptedHeight_ = fullHeight_;
  acceptedAspect_ = header.aspectRatioInformation;
  sequenceAccepted_ = true;
  sequenceEnded_ = groupSeen_ = pictureInProgress_ = false;
  return true;
}

void Mpeg2VideoCore::onPictureHeader(const uint8_t* data, int64_t size) {
  // The slices after this header belong to this picture only, or to none when it is refused.
  pictureInProgress_ = false;
  BitReader r;
  r.init(data + 4, static_cast<size_t>(size - 4));
  userData_.clear(0x100);
  pictureUserData_.clear(0x100);
  Mpeg2PictureHeader header;
  if (!parsePictureHeader(r, &header)) return;
  picture_ = header;
  coding_ = Mpeg2PictureCodingExtension{};
  pictureDisplay_ = Mpeg2PictureDisplayExtension{};
  readExtensionsAndUserData(data, size, 4 + r.bytePosition(), 0x100);
  const int32_t type = header.pictureCodingType, structure = coding_.pictureStructure;
  if (type < 1 || type > 3 || structure < 1 || structure > 3) {
    if (secondFieldExpected_) closeUnpairedField();
    return;
  }
  if (!sequenceAccepted_) return;
  if (setupPicture()) pictureInProgress_ = true;
}

void Mpeg2VideoCore::onSlices(const uint8_t* data, int64_t size) {
  if (!decodePictures_ || !sequenceAccepted_ || !pictureInProgress_) return;
  if (!current_) {
    events_ |= kEventOutOfMemory;
    return;
  }
  if (current_->skipped) return;
  Mpeg2Picture* p = current_;
  Mpeg2StructureRecord& s = p->structures[p->lastStructure];
  if (s.slicesStarted) return;  // one run of slices per picture structure
  s.slicesStarted = true;
  const int32_t lastCode = std::min(0x100 + p->mbHeight, 0x1AF);
  Mpeg2Picture* backward = newer_;
  // A B picture with only a backward reference predicts forward from it too.
  Mpeg2Picture* forward = (s.header.pictureCodingType == 3 && !older_ && newer_) ? newer_ : older_;
  if (threaded() && p->threadedRows && currentJob_ >= 0 &&
      currentJob_ < static_cast<int32_t>(jobs_.size())) {
    Mpeg2SliceJob& job = *jobs_[currentJob_];
    Mpeg2SliceBuffer* buffer = nullptr;
    for (int i = 0; i <= workers_ && !buffer; ++i)
      if (sliceBuffers_[i]->users == 0) buffer = sliceBuffers_[i].get();
    if (!job.decoder) job.decoder = std::make_unique<Mpeg2SliceDecoder>();
    if (buffer) {
      buffer->data.assign(data, data + size);
      ++buffer->users;
      job.buffer = buffer;
      job.data = buffer->data.data();
      job.size = size;
      job.picture = p;
      job.forward = forward;
      job.backward = backward == p || backward == forward ? nullptr : backward;
      job.structure = &s;
      job.lastSliceCode = lastCode;
      job.decoded = 0;
      job.sliceError = false;
      addRef(p);
      ++p->pendingJobs;
      if (job.forward) addRef(job.forward);
      if (job.backward) addRef(job.backward);
      job.rows[0].attach(p);
      job.rows[1].attach(forward);
      job.rows[2].attach(backward);
      Mpeg2SliceSetup setup = sliceSetup(p, s, forward, backward);
      setup.currentRows = &job.rows[0];
      setup.forwardRows = forward ? &job.rows[1] : nullptr;
      setup.backwardRows = backward ? &job.rows[2] : nullptr;
      job.decoder->setupPicture(setup);
      TspOs::startJob(&mpvdec_slice_job_run, &job, &job.completion);
      return;
    }
  }
  // On the caller's thread the references must be whole: no job may still write them (also
  // when threading was switched off while jobs ran).
  waitAllJobs();
  Mpeg2SliceSetup setup = sliceSetup(p, s, forward, backward);
  decoder_.setupPicture(setup);
  int32_t decoded = 0;
  if (!decodeSliceData(decoder_, data, size, lastCode, &decoded)) p->damaged = true;
  p->decodedMacroblocks += decoded;
  if (p->threadedRows) signalAllRows(p, s.isField ? (p->lastStructure == 1 ? 1 : 0) : -1);
  // In decoding order a picture is complete once its last slices are decoded; in display
  // order when the next picture arrives (the next one's numbering may still move it).
  if (!displayOrder_ && nextCode_ == 0x100) completeIfDone(p);
}

void Mpeg2VideoCore::decodeJob(Mpeg2SliceJob* job) {
  int32_t decoded = 0;
  job->sliceError =
      !decodeSliceData(*job->decoder, job->data, job->size, job->lastSliceCode, &decoded);
  job->decoded = decoded;
}

Mpeg2SliceSetup Mpeg2VideoCore::sliceSetup(Mpeg2Picture* p, const Mpeg2StructureRecord& s,
                                           Mpeg2Picture* forward, Mpeg2Picture* backward) {
  Mpeg2SliceSetup u;
  u.chromaFormat = p->chromaFormat;
  u.pictureCodingType = s.header.pictureCodingType;
  u.pictureStructure = s.coding.pictureStructure;
  u.framePredFrameDct = s.coding.framePredFrameDct;
  u.concealmentMotionVectors = s.coding.concealmentMotionVectors;
  u.qScaleType = s.coding.qScaleType;
  u.intraVlcFormat = s.coding.intraVlcFormat;
  u.intraDcPrecision = s.coding.intraDcPrecision;
  u.topFieldFirst = s.coding.topFieldFirst;
  u.secondField = s.isSecondField;
  u.verticalSize = fullHeight_;
  u.mbWidth = p->mbWidth;
  u.mbHeight = p->mbHeight;
  std::memcpy(u.fCode, s.coding.fCode, sizeof u.fCode);
  u.scan = s.coding.alternateScan ? kAlternateScan : kZigzagScan;
  u.matrices[0] = s.quant.intra;
  u.matrices[1] = s.quant.nonIntra;
  u.matrices[2] = s.quant.chromaIntra;
  u.matrices[3] = s.quant.chromaNonIntra;
  u.dcResetBase = dcResetBase_;
  u.current = p->planes;
  const int32_t type = s.header.pictureCodingType;
  u.forward = (type >= 2 && forward) ? &forward->planes : nullptr;
  u.backward = (type == 3 && backward) ? &backward->planes : nullptr;
  if (type == 2 && forward == p) u.forward = nullptr;
  u.cpuWord = cpuWord_;
  return u;
}

// ---- Pictures ------------------------------------------------------------------------------

void Mpeg2VideoCore::addRef(Mpeg2Picture* picture) {
  if (picture) ++picture->references;
}

void Mpeg2VideoCore::release(Mpeg2Picture* picture) {
  if (!picture || picture->references <= 0) return;
  if (--picture->references > 0) return;
  // No job holds a picture whose last reference goes (jobs hold references), so its row
  // semaphores close without waiting.
  for (auto& rows : picture->rows)
    for (int32_t& slot : rows) {
      if (slot >= 0) TspOs::semaphoreClose(slot);
      slot = -1;
    }
  picture->threadedRows = false;
  picture->handOut = 0;
  for (Mpeg2StructureRecord& s : picture->structures) s.slicesStarted = false;
}

bool Mpeg2VideoCore::prepareGeometry() {
  const Mpeg2SequenceExtension& e = sequenceExtension_;
  mbWidth_ = (fullWidth_ + 15) / 16;
  const int32_t rounding = (mpeg2Syntax_ && !e.progressiveSequence) ? 32 : 16;
  mbHeight_ = ((fullHeight_ + rounding - 1) / rounding) * rounding / 16;
  // Threading switched on (or more workers) after the pool was made grows it.
  const size_t count = threaded() ? size_t(workers_) + 3 : 4;
  while (pool_.size() < count) pool_.push_back(new Mpeg2Picture());
  if (threaded()) {
    const int32_t slots = static_cast<int32_t>(pool_.size()) * (mbHeight_ + 2 * (mbHeight_ / 2));
    if (slots > semaphoreSlots_) {
      TspOs::semaphoreTableInit(slots, 1);
      semaphoreSlots_ = slots;
    }
    while (static_cast<int32_t>(jobs_.size()) < workers_)
      jobs_.push_back(std::make_unique<Mpeg2SliceJob>());
    while (static_cast<int32_t>(sliceBuffers_.size()) < workers_ + 1) {
      auto buffer = std::make_unique<Mpeg2SliceBuffer>();
      buffer->data.reserve(kFirstSliceBuffer);
      sliceBuffers_.push_back(std::move(buffer));
    }
  }
  return true;
}

bool Mpeg2VideoCore::allocatePicture(Mpeg2Picture* p) {
  const int32_t chroma = sequenceExtension_.chromaFormat;
  const bool same =
      p->block && p->chromaFormat == chroma && p->mbWidth == mbWidth_ && p->mbHeight == mbHeight_;
  p->chromaFormat = chroma;
  p->mbWidth = mbWidth_;
  p->mbHeight = mbHeight_;
  p->mbCount = mbWidth_ * mbHeight_;
  p->lumaWidth = 16 * mbWidth_;
  p->lumaHeight = 16 * mbHeight_;
  p->lumaStride = (p->lumaWidth + 127) & ~127;
  p->chromaWidth = chroma == 3 ? p->lumaWidth : p->lumaWidth / 2;
  p->chromaHeight = chroma == 1 ? p->lumaHeight / 2 : p->lumaHeight;
  p->chromaStride = chroma == 3 ? p->lumaStride : p->lumaStride / 2;
  p->displayWidth = chroma == 3 ? fullWidth_ : fullWidth_ & ~1;
  p->displayHeight = chroma == 1 ? fullHeight_ & ~1 : fullHeight_;
  // A block whose picture is still lent out is left to its readers: the picture is laid out in
  // another, so a lent picture is never written over.
  if (same && !tspBlockLent(p->block)) return true;
  tspSharedBlockRelease(p->block);
  p->block = nullptr;
  const size_t luma = size_t(p->lumaStride) * p->lumaHeight;
  const size_t chromaBytes = size_t(p->chromaStride) * p->chromaHeight;
  p->blockSize = luma + 2 * chromaBytes + kPlaneSlack + p->lumaStride;
  bool fromShelf = false;
  p->block = static_cast<uint8_t*>(tspSharedBlockAlloc(p->blockSize, 128, &fromShelf));
  if (!p->block) {
    p->blockSize = 0;
    return false;
  }
  // A new block starts black. One from the shelf was a picture store of this size (only this
  // decoder asks for 128-byte alignment), cleared when it was new and written only by decoding
  // since: it keeps what it holds, as a store used again does.
  if (!fromShelf) {
    std::memset(p->block, 0, luma);
    std::memset(p->block + luma, 128, 2 * chromaBytes);
    std::memset(p->block + luma + 2 * chromaBytes, 0, p->blockSize - luma - 2 * chromaBytes);
  }
  p->planes = {p->block, p->block + luma, p->block + luma + chromaBytes, p->lumaStride,
               p->chromaStride};
  return true;
}

// A free picture of the pool, one whose block no reader holds first (a lent one needs a
// fresh block).
Mpeg2Picture* Mpeg2VideoCore::takePicture() {
  Mpeg2Picture* lent = nullptr;
  Mpeg2Picture* pick = nullptr;
  for (Mpeg2Picture* p : pool_) {
    if (p->references != 0) continue;
    if (tspBlockLent(p->block)) {
      if (!lent) lent = p;
      continue;
    }
    pick = p;
    break;
  }
  if (!pick) pick = lent;
  if (Mpeg2Picture* p = pick) {
    if (!allocatePicture(p)) return nullptr;
    p->references = 1;
    p->handOut = 0;
    p->damaged = p->skipped = false;
    p->decodedMacroblocks = 0;
    p->pendingJobs = 0;
    p->attachedData.clear();  // a picture that starts with no blob pending carries none
    p->isFieldPair = p->pairClosed = false;
    for (Mpeg2StructureRecord& s : p->structures) s = Mpeg2StructureRecord{};
    p->threadedRows = false;
    if (threaded()) {
      // A fresh semaphore for every row entry, starting at 0; without free slots the picture
      // decodes on the caller's thread.
      bool all = true;
      const int32_t counts[3] = {mbHeight_ / 2, mbHeight_ / 2, mbHeight_};
      for (int k = 0; k < 3; ++k) {
        p->rows[k].assign(static_cast<size_t>(counts[k]), -1);
        for (int32_t& slot : p->rows[k]) {
          if (TspOs::semaphoreOpen(1, &slot) != 0) {
            slot = -1;
            all = false;
            continue;
          }
          TspOs::semaphoreWait(slot, 0);
        }
      }
      p->threadedRows = all;
      if (!all) {
        for (auto& rows : p->rows)
          for (int32_t& slot : rows) {
            if (slot >= 0) TspOs::semaphoreClose(slot);
            slot = -1;
          }
      }
    }
    return p;
  }
  return nullptr;
}

void Mpeg2VideoCore::assignDisplayNumber(Mpeg2Picture* picture, int32_t type) {
  if (highestDisplay_ + 1 >= 0x7FFFFFFF) {
    int32_t highest = -1;
    for (Mpeg2Picture* p : pool_) {
      p->displayNumber -= 0x3FFFFFFF;
      highest = std::max(highest, p->displayNumber);
    }
    lastDisplay_ -= 0x3FFFFFFF;
    highestDisplay_ = highest;
  }
  if (type == 3) {
    if (previousType_ == 3) ++lastDisplay_;
    picture->displayNumber = lastDisplay_;
    for (Mpeg2Picture* p : pool_) {
      if (p == picture || p->references <= 0 || p->displayNumber != lastDisplay_) continue;
      ++p->displayNumber;
      highestDisplay_ = std::max(highestDisplay_, p->displayNumber);
    }
  } else if (previousType_ == 3) {
    picture->displayNumber = highestDisplay_ + 1;
    lastDisplay_ = highestDisplay_ = picture->displayNumber;
  } else {
    ++lastDisplay_;
    highestDisplay_ = std::max(highestDisplay_, lastDisplay_);
    picture->displayNumber = lastDisplay_;
  }
  previousType_ = type;
  if (decodingCounter_ >= 0x7FFFFFFE) {
    for (Mpeg2Picture* p : pool_) p->decodingNumber -= 0x3FFFFFFF;
    decodingCounter_ -= 0x3FFFFFFF;
  }
  picture->decodingNumber = ++decodingCounter_;
}

bool Mpeg2VideoCore::setupPicture() {
  const int32_t structure = coding_.pictureStructure;
  const int32_t type = picture_.pictureCodingType;
  const bool isField = structure != 3;
  // 1. A first field waiting for its second: close it unless this picture pairs with it.
  bool second = false;
  if (secondFieldExpected_ && current_) {
    const int32_t firstParity = current_->lastStructure;  // 0 top, 1 bottom
    const int32_t firstType = current_->codingType();
    const bool pairs = isField && (structure - 1) != firstParity &&
                       ((firstType == 1 && (type == 1 || type == 2)) ||
                        (firstType == 2 && type == 2) || (firstType == 3 && type == 3));
    if (pairs) {
      second = true;
    } else {
      closeUnpairedField();
    }
  }
  // 2. The current picture complete in structure is finalised (caller's thread or skipped).
  if (!second && current_) {
    if (structureDone(current_)) {
      completeIfDone(current_);
      current_ = nullptr;
    }
  }
  // 3. Geometry.
  const Geometry g{fullWidth_,
                   fullHeight_,
                   sequenceExtension_.chromaFormat,
                   sequenceExtension_.progressiveSequence,
                   isField ? 1 : 0,
                   mpeg2Syntax_ ? 1 : 0};
  const bool jobsMissing =
      threaded() && (static_cast<int32_t>(jobs_.size()) < workers_ ||
                     pool_.size() < size_t(workers_) + 3);
  if (!(g == lastGeometry_) || pool_.empty() || jobsMissing) {
    if (!prepareGeometry()) return false;
    lastGeometry_ = g;
  }
  // 4. The job slot.
  if (threaded()) {
    currentJob_ = (currentJob_ + 1) % workers_;
    waitForJob(currentJob_);
  }
  // 5. The picture.
  Mpeg2Picture* p = second ? current_ : takePicture();
  if (!p) {
    events_ |= kEventOutOfMemory;
    current_ = nullptr;
    secondFieldExpected_ = false;
    return false;
  }
  current_ = p;
  // 6. Header copies.
  const int32_t index = structure - 1 == 2 ? 2 : structure - 1;
  if (!second) {
    p->userData.copyFrom(pictureUserData_);
    p->mpeg2Syntax = mpeg2Syntax_;
    p->sequence = sequence_;
    p->sequenceExtension = sequenceExtension_;
    p->sequenceDisplay = sequenceDisplay_;
    p->group = group_;
    p->skipped = false;
    p->isFieldPair = isField;
    assignDisplayNumber(p, type);
  }
  Mpeg2StructureRecord& s = p->structures[index];
  s.header = picture_;
  s.coding = coding_;
  s.display = pictureDisplay_;
  s.quant = matrices_;
  s.isField = isField;
  s.isSecondField = second;
  s.slicesStarted = false;
  p->lastStructure = index;
  // 7. References.
  if (!second) {
    if (type == 3) {
      if ((older_ && older_->damaged) || (newer_ && newer_->damaged)) p->damaged = true;
    } else {
      if (older_ != newer_) release(older_);
      older_ = newer_;
      newer_ = p;
      addRef(p);
      if (type == 2 && older_ && older_->damaged) p->damaged = true;
    }
    // 8. Skip mode.
    if ((skipMode_ == 1 && type == 3) || (skipMode_ == 2 && type != 1)) p->skipped = true;
  }
  // 9.
  secondFieldExpected_ = isField && !second;
  // 10.
  if (owner_) owner_->attachPendingData(p);
  events_ |= kEventPictureStarted;
  return true;
}

void Mpeg2VideoCore::finalise(Mpeg2Picture* p) {
  const int32_t missing = p->mbCount - p->decodedMacroblocks;
  if (missing > 0 && !p->skipped) {
    const bool oneInterlacedRow =
        missing == p->mbWidth && p->mpeg2Syntax && !p->sequenceExtension.progressiveSequence;
    if (!oneInterlacedRow) p->damaged = true;
  }
}

// A picture is complete when its structure is (a frame, a second field, or a first field closed
// alone) and no job of it is still to be waited for.
void Mpeg2VideoCore::completeIfDone(Mpeg2Picture* p) {
  if (!p || (p->handOut & kPictureComplete) || !structureDone(p) || p->pendingJobs > 0) return;
  finalise(p);
  p->handOut |= kPictureComplete;
}

// Posts every row of one row set (0 top field, 1 bottom field, 2 frame) or, with -1, of all
// three. Only for rows that no decode still writes: a post lets every waiter read the row.
void Mpeg2VideoCore::signalAllRows(Mpeg2Picture* p, int rowSet) {
  if (!p->threadedRows) return;
  const auto postAll = [&](int k) {
    for (int32_t slot : p->rows[k])
      if (slot >= 0) TspOs::semaphorePost(slot);
  };
  if (rowSet >= 0) {
    postAll(rowSet);
  } else {
    postAll(0);
    postAll(1);
    postAll(2);
  }
}

void Mpeg2VideoCore::finishCurrentPicture() {
  Mpeg2Picture* p = current_;
  if (!p) return;
  const Mpeg2StructureRecord& s = p->structures[p->lastStructure];
  if (s.slicesStarted) return;
  if (!s.isField) {
    completeIfDone(p);
    signalAllRows(p, -1);
  } else {
    // A field without slices: its own rows, and with the second field the frame's. The first
    // field's rows come from its own decode, which a job may still be running.
    signalAllRows(p, p->lastStructure);
    if (s.isSecondField) signalAllRows(p, 2);
  }
}

void Mpeg2VideoCore::closeUnpairedField() {
  if (!current_) return;
  current_->pairClosed = true;
  // The rows no field will decode: the other field's and the frame's. The lone field's own
  // rows are posted by its decode (its job may still be writing them) or, without slices, by
  // finishCurrentPicture.
  signalAllRows(current_, current_->lastStructure == 0 ? 1 : 0);
  signalAllRows(current_, 2);
  secondFieldExpected_ = false;
}

void Mpeg2VideoCore::closeStream() {
  if (secondFieldExpected_) closeUnpairedField();
  waitAllJobs();
  completeIfDone(current_);
  current_ = nullptr;
}

void Mpeg2VideoCore::waitForJob(int slot) {
  if (slot < 0 || slot >= static_cast<int>(jobs_.size())) return;
  Mpeg2SliceJob& job = *jobs_[slot];
  if (job.completion != kTspNoHandle) {
    TspOs::waitInfinite(job.completion);
    TspOs::closeHandle(job.completion);
    job.completion = kTspNoHandle;
  }
  Mpeg2Picture* p = job.picture;
  if (!p) return;
  if (job.buffer) --job.buffer->users;
  const int32_t type = job.structure->header.pictureCodingType;
  if (type == 2 && job.forward && job.forward->damaged) p->damaged = true;
  if (type == 3 &&
      ((job.forward && job.forward->damaged) || (job.backward && job.backward->damaged)))
    p->damaged = true;
  if (job.sliceError) p->damaged = true;
  p->decodedMacroblocks += job.decoded;
  --p->pendingJobs;
  completeIfDone(p);
  release(job.forward);
  release(job.backward);
  release(p);
  job.picture = job.forward = job.backward = nullptr;
  job.buffer = nullptr;
  job.structure = nullptr;
}

void Mpeg2VideoCore::waitAllJobs() {
  const int n = static_cast<int>(jobs_.size());
  for (int k = 1; k <= n; ++k) waitForJob((currentJob_ + k + n) % n);
}

Mpeg2Picture* Mpeg2VideoCore::handOutNext() {
  Mpeg2Picture* best = nullptr;
  for (Mpeg2Picture* p : pool_) {
    if (p->references <= 0 || (p->handOut & kPictureHandedOut)) continue;
    const int32_t key = displayOrder_ ? p->displayNumber : p->decodingNumber;
    if (!best || key < (displayOrder_ ? best->displayNumber : best->decodingNumber)) best = p;
  }
  if (!best || !(best->handOut & kPictureComplete)) return nullptr;
  best->handOut |= kPictureHandedOut;
  stampTimeCode(best);
  if (owner_) owner_->setOutputPicture(best);
  release(best);  // the picture's own reference since it was taken
  return best;
}

// The time code of a handed-out picture: restarted from the group of pictures at each picture
// with temporal_reference 0, then advanced by the picture's display duration in frames.
void Mpeg2VideoCore::stampTimeCode(Mpeg2Picture* p) {
  if (nominalRate_ == 0) return;
  // The frame record, or the first field's.
  const int first = !p->isFieldPair                                               ? 2
                    : p->structures[0].isField && !p->structures[0].isSecondField ? 0
                                                                                  : 1;
  const Mpeg2StructureRecord& s = p->structures[first];
  if (s.header.temporalReference == 0) {
    const Mpeg2GroupOfPictures& g = p->group;
    timeCode_[0] = g.hours;
    timeCode_[1] = g.minutes;
    timeCode_[2] = g.seconds;
    timeCode_[3] = g.pictures;
    timeCode_[4] = g.dropFrameFlag;
    timeCode_[5] = 1;
    frameCount_ = g.pictures;
  }
  std::memcpy(p->timeCode, timeCode_, sizeof timeCode_);
  const bool progressive = p->sequenceExtension.progressiveSequence != 0;
  if (!s.coding.repeatFirstField) {
    frameCount_ += 1.0;
  } else if (!progressive) {
    frameCount_ += 1.5;
  } else {
    frameCount_ += s.coding.topFieldFirst ? 3.0 : 2.0;
  }
  const int32_t rate = nominalRate_;
  timeCode_[3] = static_cast<int32_t>(frameCount_ + 0.5) % rate;
  const int32_t carry = static_cast<int32_t>((frameCount_ + 0.5) / rate);
  if (carry >= 1) {
    timeCode_[2] += carry;
    frameCount_ -= rate;
  }
  if (timeCode_[2] >= 60) {
    timeCode_[1] += timeCode_[2] / 60;
    timeCode_[2] %= 60;
  }
  if (timeCode_[1] >= 60) {
    timeCode_[0] += timeCode_[1] / 60;
    timeCode_[1] %= 60;
  }
  if (timeCode_[0] >= 24) timeCode_[0] %= 24;
  if (timeCode_[4] && timeCode_[2] == 0 && timeCode_[3] == 0 && timeCode_[1] % 10 != 0) {
    timeCode_[3] = 2;
    frameCount_ = 2;
  }
}

void Mpeg2VideoCore::reset(bool full) {
  pictureInProgress_ = sequenceEnded_ = groupSeen_ = secondFieldExpected_ = false;
  if (full) sequenceAccepted_ = false;
  waitAllJobs();
  currentJob_ = -1;
  for (Mpeg2Picture* p : pool_) {
    if (p->references > 0 && !(p->handOut & kPictureHandedOut)) release(p);
    p->handOut = 0;
    p->displayNumber = p->decodingNumber = 0;
  }
  lastDisplay_ = highestDisplay_ = decodingCounter_ = -1;
  previousType_ = 1;
  current_ = nullptr;
  if (older_ != newer_) release(older_);
  release(newer_);
  older_ = newer_ = nullptr;
  if (full) {
    sequence_ = Mpeg2SequenceHeader{};
    sequenceExtension_ = Mpeg2SequenceExtension{};
    sequenceDisplay_ = Mpeg2SequenceDisplayExtension{};
    mpeg2Syntax_ = false;
    nominalRate_ = 0;
    fullWidth_ = fullHeight_ = mbWidth_ = mbHeight_ = 0;
    acceptedWidth_ = acceptedHeight_ = 0;
    acceptedAspect_ = -1;
  }
  group_ = Mpeg2GroupOfPictures{};
  picture_ = Mpeg2PictureHeader{};
  coding_ = Mpeg2PictureCodingExtension{};
  pictureDisplay_ = Mpeg2PictureDisplayExtension{};
  userData_.clear();
  pictureUserData_.clear();
  unit_.clear();
  unitCode_ = nextCode_ = -1;
  unitReady_ = false;
  word_ = 0xFFFFFFFFu;
}

}  // namespace mpv
