#pragma once
// The one interface through which a stream controller uses a manifest, HLS or DASH, without
// knowing its format: loads of each downloaded copy, then per-track questions by track path
// (segment numbers, entries, times, start positions, track and variant lists). Queries never
// report errors: a miss gives false, 0, an empty entry or an unchanged output.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "parsers/UriEntry.h"
#include "parsers/hls/HlsKey.h"
#include "parsers/hls/Rendition.h"
#include "parsers/hls/VariantRecord.h"

namespace orbel::abr {

class Manifest;

// Double dispatch by format: HLS calls the first operation, DASH the second.
class ManifestVisitor {
 public:
  virtual ~ManifestVisitor() = default;
  virtual void visitHls(Manifest& manifest) = 0;
  virtual void visitDash(Manifest& manifest) = 0;
};

// The stream's holder of a segment number.
class SegmentPosition {
 public:
  explicit SegmentPosition(uint32_t number = 0) : number_(number) {}
  uint32_t get() const { return number_; }
  void set(uint32_t number) { number_ = number; }

 private:
  uint32_t number_;
};

// What the caller of chooseStartSegment tells about the start.
class StartOptions {
 public:
  virtual ~StartOptions() = default;
  // Whether the suggested presentation delay applies.
  virtual bool keepDelay() const = 0;
};

class Manifest {
 public:
  explicit Manifest(int32_t durationOffsetMs) : durationOffsetMs_(durationOffsetMs) {}
  virtual ~Manifest() = default;
  Manifest(const Manifest&) = delete;
  Manifest& operator=(const Manifest&) = delete;

  virtual void accept(ManifestVisitor& visitor) = 0;
  // textA: the URL the document came from (HLS); textB: the response's date (DASH).
  virtual bool load(const uint8_t* data, size_t size, const std::string& textA,
                    const std::string& textB, const std::string& trackPath) = 0;
  // 1 complete or static, 0 live.
  virtual int32_t presentationKind() const = 0;
  virtual bool segmentRange(uint32_t& first, uint32_t& last,
                            const std::string& trackPath) const = 0;
  virtual int32_t containerKind(const std::string& /*trackPath*/) const { return 0; }
  virtual int32_t averageSegmentDuration(const std::string& trackPath) const = 0;
  virtual int32_t segmentCount(const std::string& trackPath) const = 0;
  virtual void segmentEntry(UriEntry& entry, const std::string& baseUrl,
                            const std::string& trackPath, uint32_t number,
                            std::shared_ptr<const HlsKey>& key, std::string& text) const = 0;
  virtual void indexEntry(UriEntry& entry, const std::string& /*baseUrl*/,
                          const std::string& /*trackPath*/, uint32_t /*number*/) const {
    entry = UriEntry();
  }
  virtual bool isPlayable() const = 0;
  virtual bool continuePosition(const std::string& url, const std::string& trackPath,
                                SegmentPosition& position) = 0;
  // 1 DASH, 2 HLS.
  virtual int32_t formatKind() const = 0;
  virtual void locationOf(UriPair& location, const std::string& trackPath) const = 0;
  virtual int32_t liveStartDistance() const = 0;
  virtual int32_t segmentMargin() const = 0;
  virtual bool reservedFlag() const = 0;
  virtual void trackList(std::vector<Rendition>& tracks) const = 0;
  virtual bool segmentStartTime(const std::string& /*trackPath*/, uint32_t /*number*/,
                                int32_t& /*startMs*/) const {
    return false;
  }
  virtual bool segmentAtTime(const std::string& /*trackPath*/, int32_t /*timeMs*/,
                             uint32_t& /*number*/) const {
    return false;
  }
  virtual bool formatFlag() const { return false; }
  virtual bool hasVideo() const { return false; }
  virtual void alignPosition(const std::string& /*fromPath*/, const std::string& /*toPath*/,
                             SegmentPosition& /*position*/) const {}
  virtual void variantList(std::vector<VariantRecord>& variants) const = 0;
  // `number` may be null.
  virtual bool chooseStartSegment(const std::string& trackPath, int32_t& startMs,
                                  const StartOptions* options, uint32_t* number) const = 0;

  int32_t durationOffsetMs() const { return durationOffsetMs_; }

 protected:
  int32_t durationOffsetMs_;
  std::string text_;
};

}  // namespace orbel::abr
