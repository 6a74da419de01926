// Mpeg2VideoCore: the MPEG-2 video decoding core. Front half: elementary-stream bytes are cut
// into units at start codes (the slices of one picture gathered into one unit), each unit is
// dispatched and its headers parsed (ISO/IEC 13818-2 6.2). Back half: the picture buffers and
// their pool, field pairing, references, damage and skip marks, display and decoding order,
// and the decoding of each picture's slices on the caller's thread or as one job on the shared
// worker pool, synchronised with the pictures it predicts from by row semaphores.
//
// Only MPEG-2 video is decoded: a sequence header without a sequence extension (MPEG-1 video)
// is refused, as are the reserved chroma_format 0 and sizes above the configured maximum.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "Mpeg2Headers.h"
#include "Mpeg2Picture.h"
#include "Mpeg2SliceDecoder.h"
#include "Mpeg2UserData.h"

namespace mpv {

// The owner's callbacks (the decoder object).
class Mpeg2CoreOwner {
 public:
  virtual ~Mpeg2CoreOwner() = default;
  // The core hands a picture out; the owner takes its own reference with addRef.
  virtual void setOutputPicture(Mpeg2Picture* picture) = 0;
  // A picture starts: the owner may attach its pending blob.
  virtual void attachPendingData(Mpeg2Picture* picture) = 0;
};

enum Mpeg2CoreEvent : uint32_t {
  kEventSequenceHeader = 0x1,
  kEventSequenceEnd = 0x2,
  kEventSequenceExtension = 0x4,
  kEventGroupOfPictures = 0x8,
  kEventUserData = 0x10,
  kEventPictureStarted = 0x20,
  kEventOutOfMemory = 0x80000000u,
};

enum class Mpeg2Option : int32_t {
  kDisplayOrder = 2,
  kWorkerCount = 6,
  kDcResetBase = 7,
  kSkipMode = 8,
  kThreaded = 10,
  kDecodePictures = 18,
};

struct Mpeg2SliceJob;
struct Mpeg2SliceBuffer;

class Mpeg2VideoCore {
 public:
  // The largest picture a sequence may ask for unless the owner sets another cap: above every
  // MPEG-2 level (1920 x 1152 at high level), so no conforming stream is refused.
  static constexpr int32_t kDefaultMaxWidth = 4096;
  static constexpr int32_t kDefaultMaxHeight = 2304;

  explicit Mpeg2VideoCore(Mpeg2CoreOwner* owner);
  ~Mpeg2VideoCore();
  Mpeg2VideoCore(const Mpeg2VideoCore&) = delete;
  Mpeg2VideoCore& operator=(const Mpeg2VideoCore&) = delete;

  // Feeds bytes; 1 when a unit is complete and must be processed. *consumed: bytes taken.
  int32_t scan(const uint8_t* data, int32_t length, int32_t* consumed);
  // Processes the complete unit.
  int32_t process();
  // End of stream: completes the picture in progress and closes the stream.
  void finish();
  bool setOption(Mpeg2Option option, int32_t value);
  void setMaxPictureSize(int32_t width, int32_t height);
  // The next picture to hand out (display or decoding order), or null; the owner receives it
  // through setOutputPicture.
  Mpeg2Picture* handOutNext();
  uint32_t takeEvents();
  void reset(bool full);

  static void addRef(Mpeg2Picture* picture);
  void release(Mpeg2Picture* picture);

  // Header state.
  const Mpeg2SequenceHeader& sequenceHeader() const { return sequence_; }
  const Mpeg2SequenceExtension& sequenceExtension() const { return sequenceExtension_; }
  const Mpeg2SequenceDisplayExtension& sequenceDisplay() const { return sequenceDisplay_; }
  const Mpeg2GroupOfPictures& groupOfPictures() const { return group_; }
  const Mpeg2UserDataList& userData() const { return userData_; }
  bool sequenceAccepted() const { return sequenceAccepted_; }
  int32_t fullWidth() const { return fullWidth_; }
  int32_t fullHeight() const { return fullHeight_; }
  int32_t workerCount() const { return workers_; }

  // The second instance of a handle: pictures of the compact intra format, always decoded on
  // the caller's thread (Mpeg2CompactPicture.cpp).
  void setCompactInstance();
  // Decodes the one compact picture in data; with too few bytes or a refused header nothing.
  // `lost`: bytes of the picture were overwritten, so it is damaged whatever it decodes to.
  void decodeCompactPicture(const uint8_t* data, int32_t size, bool lost);

  // The body of a picture job (mpvdec_slice_job_run calls it on a pool thread).
  static void decodeJob(Mpeg2SliceJob* job);

 private:
  struct Geometry {
    int32_t width = 0, height = 0, chromaFormat = 0, progressiveSequence = 0, field = 0, mpeg2 = 0;
    bool operator==(const Geometry&) const = default;
  };

  // Units.
  void appendToUnit(const uint8_t* data, int32_t count);
  bool onStartCode(uint8_t codeByte);
  void processUnit(const uint8_t* data, int64_t size);
  int64_t readExtensionsAndUserData(const uint8_t* data, int64_t size, int64_t from,
                                    int32_t headerCode);
  void onSequenceHeader(const uint8_t* data, int64_t size);
  void onPictureHeader(const uint8_t* data, int64_t size);
  void onSlices(const uint8_t* data, int64_t size);
  bool acceptSequence(const Mpeg2SequenceHeader& header);
  int32_t decodeCompactMacroblocks(BitReader& r, Mpeg2Picture* p);
  void closeStream();

  // Pictures.
  bool setupPicture();
  bool prepareGeometry();
  Mpeg2Picture* takePicture();
  bool allocatePicture(Mpeg2Picture* picture);
  void assignDisplayNumber(Mpeg2Picture* picture, int32_t type);
  void finalise(Mpeg2Picture* picture);
  void finishCurrentPicture();
  void closeUnpairedField();
  void completeIfDone(Mpeg2Picture* picture);
  void signalAllRows(Mpeg2Picture* picture, int rowSet);
  Mpeg2SliceSetup sliceSetup(Mpeg2Picture* picture, const Mpeg2StructureRecord& s,
                             Mpeg2Picture* forward, Mpeg2Picture* backward);
  void waitForJob(int slot);
  void waitAllJobs();
  bool threaded() const { return threaded_ && workers_ > 1; }

  Mpeg2CoreOwner* owner_;
  uint32_t events_ = 0;
  uint32_t cpuWord_ = 0;

  // Options.
  bool displayOrder_ = true;
  int32_t workers_ = 1;
  int32_t dcResetBase_ = 128;
  int32_t skipMode_ = 0;
  bool threadedOption_ = true;
  bool threaded_ = false;
  bool decodePictures_ = false;
  bool compact_ = false;
  int32_t maxWidth_ = kDefaultMaxWidth, maxHeight_ = kDefaultMaxHeight;

  // The unit being gathered: its bytes from its start code on.
  std::vector<uint8_t> unit_;
  size_t unitCapacity_ = 0x40000;
  int32_t unitCode_ = -1;  // start code of the unit in progress, -1 for none
  int32_t nextCode_ = -1;  // the start code that closed it
  bool unitReady_ = false;
  uint32_t word_ = 0xFFFFFFFFu;

  // Header state.
  Mpeg2SequenceHeader sequence_;
  Mpeg2SequenceExtension sequenceExtension_;
  Mpeg2SequenceDisplayExtension sequenceDisplay_;
  Mpeg2GroupOfPictures group_;
  Mpeg2PictureHeader picture_;
  Mpeg2PictureCodingExtension coding_;
  Mpeg2PictureDisplayExtension pictureDisplay_;
  Mpeg2QuantMatrices matrices_;
  bool mpeg2Syntax_ = false;
  int32_t nominalRate_ = 0;
  int32_t fullWidth_ = 0, fullHeight_ = 0;
  int32_t mbWidth_ = 0, mbHeight_ = 0;
  Mpeg2UserDataList userData_;
  Mpeg2UserDataList pictureUserData_;
  int32_t acceptedWidth_ = 0, acceptedHeight_ = 0, acceptedAspect_ = -1;

  bool sequenceAccepted_ = false;
  bool pictureInProgress_ = false;
  bool sequenceEnded_ = false;
  bool groupSeen_ = false;
  bool secondFieldExpected_ = false;

  // Pictures.
  std::vector<Mpeg2Picture*> pool_;
  int32_t lastDisplay_ = -1, highestDisplay_ = -1, previousType_ = 1, decodingCounter_ = -1;
  Mpeg2Picture* current_ = nullptr;
  Mpeg2Picture* newer_ = nullptr;
  Mpeg2Picture* older_ = nullptr;
  Geometry lastGeometry_;
  Geometry poolGeometry_;
  int32_t semaphoreSlots_ = 0;

  Mpeg2SliceDecoder decoder_;
  std::vector<std::unique_ptr<Mpeg2SliceJob>> jobs_;
  std::vector<std::unique_ptr<Mpeg2SliceBuffer>> sliceBuffers_;
  int32_t currentJob_ = -1;

  // The running time code of handed-out pictures: hours, minutes, seconds, pictures,
  // drop_frame_flag, marker; and the frame count within the second.
  int32_t timeCode_[6] = {};
  double frameCount_ = 0;
  void stampTimeCode(Mpeg2Picture* picture);
};

}  // namespace mpv
