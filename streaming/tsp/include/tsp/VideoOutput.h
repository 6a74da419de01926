// Receives the decoded pictures of one session, written straight into the buffer of the
// video job that is running, and hands the job its time, discontinuity and end of stream.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

#include "tsp/AvSync.h"
#include "tsp/ProgramEvent.h"

class AudioOutput;
struct TspLentPicture;
class TspSessionImpl;

class VideoOutput {
 public:
  VideoOutput(std::string name, AvSync* avSync);
  void setPeer(AudioOutput* peer) { peer_ = peer; }

  // Runs the video demux step until a picture (or the end) was delivered, the format changed,
  // a step failed or the session stopped. 0 or the failing step's code.
  // With `loan`, a decoder that can lend its picture may lend it there instead of writing it
  // into `destination` (the caller then hands out the loan, or gives it back).
  int32_t pullFrame(TspSessionImpl& session, uint8_t* destination, uint32_t destinationSize,
                    int64_t* pts, int64_t* rawPts, uint8_t* discontinuity, uint8_t* endOfStream,
                    uint8_t* formatChanged, uint8_t* sideData, uint32_t* sideDataLength,
                    TspLentPicture* loan = nullptr);
  // 90 kHz to 100-ns units, then the continuity stage with the tag.
  int32_t publishTimestamp(int64_t* time, char tag, uint8_t* discontinuity);
  // -1 while no output size was requested or no destination is set; the values either way.
  int32_t getDestination(uint8_t** destination, uint32_t* size, uint8_t** sideData,
                         uint32_t** sideDataLength) const;
  // Where the running job takes a lent picture; null when it takes none.
  TspLentPicture* loanSlot() const { return loan_; }
  int32_t deliver(TspSessionImpl& session, int64_t pts, uint8_t discontinuity, uint8_t endOfStream);
  int32_t onProgramEvent(int32_t pid, const ProgramEvent& event);

  // The decoder feeding's reports: the decoded picture format (a change of it asks for a new
  // negotiation) and the frame duration of each picture (-1: unknown).
  void setPictureFormat(const VideoFormatInfo& format);
  // The feeding's format change: the picture's format taken over and the change raised.
  void raiseFormatChange(const VideoFormatInfo& format);
  // The first picture's format, when it is the one negotiated: taken over, no change raised.
  void adoptPictureFormat(const VideoFormatInfo& format);
  // A format change the element has not taken yet.
  bool formatChangeWaiting() const { return formatChangePending_.load() && formatKnown_.load(); }
  int32_t frameDurationUs() const { return frameDurationUs_.load(); }
  void setFrameDuration(int32_t frameDurationUs) { frameDurationUs_.store(frameDurationUs); }
  void setRequestedOutput(const OutputDescriptor& descriptor);
  OutputDescriptor requestedOutput() const;

  int32_t pictureFormat(VideoFormatInfo& out) const;  // -1 while none was reported
  int32_t programFormat(VideoFormatInfo& out) const;  // -1 while none was announced
  // The duration handed to the continuity stage: the picture's, or the program's when the
  // picture's is unknown (-1), 0 when neither is known.
  int64_t effectiveFrameDurationUs() const;

  void reset();
  void clearDelivered() { deliveredOnce_.store(0); }
  bool deliveredOnce() const { return deliveredOnce_.load() != 0; }
  int64_t firstPts() const { return firstPts_; }

 private:
  std::string name_;
  AvSync* avSync_;
  AudioOutput* peer_ = nullptr;
  std::atomic<uint8_t> formatChangePending_{0};
  std::atomic<uint8_t> formatKnown_{0};

  mutable std::mutex formatLock_;  // the three format records
  VideoFormatInfo pictureFormat_;
  bool pictureFormatValid_ = false;
  VideoFormatInfo programFormat_;
  bool programFormatKnown_ = false;
  OutputDescriptor requestedOutput_;

  uint32_t destinationSize_ = 0;
  uint8_t* destination_ = nullptr;
  TspLentPicture* loan_ = nullptr;
  uint8_t done_ = 0;
  int64_t pts_ = -1;
  uint8_t discontinuity_ = 0;
  uint8_t endOfStream_ = 0;
  uint8_t* sideData_ = nullptr;
  uint32_t* sideDataLength_ = nullptr;
  std::atomic<int32_t> frameDurationUs_{-1};
  std::atomic<uint8_t> deliveredOnce_{0};
  int64_t firstPts_ = -1;
};
