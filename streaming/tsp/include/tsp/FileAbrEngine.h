// The stand-in adaptive-streaming engine: it serves one local transport-stream file as units
// of a chosen size on both tracks, each track with its own cursor. It tunes to an absolute
// path (or a "file://" address of one), reports a duration and a start position it was given,
// clips seeks to the duration and moves both cursors to the matching unit, and calls the
// element's callbacks when asked to (`callbacks()`), so that tests and bring-up can drive every
// report.
//
// What it opens: a regular file only, never a device, a FIFO or a file of the kernel's own
// filesystems (/proc, /sys): it is opened without blocking and its type checked before anything
// is read, so a FIFO without a writer cannot hold the caller. A relative path is refused.
// Refusals tell the element at once: a file that cannot be opened is not found (the status of
// the adaptive engine's failed tune), anything else unsupported media. The file is read a unit
// at a time when the unit is asked for, on the thread that asks, so its size costs no memory.
//
// For raw elementary streams a track may serve a file of its own, cut into the units a
// segment extractor delivers: one H.264 access unit, or one ADTS frame, per unit, each with a
// timing record of its start time (90 kHz).
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "tsp/AbrEngine.h"

class FileAbrEngine : public AbrEngine {
 public:
  // How a track's file is cut into units.
  enum class UnitCut : uint8_t {
    Fixed,            // `unitSize` bytes each, no timing record
    H264AccessUnits,  // Annex B: one access unit each, times `videoFrameTicks` apart
    AdtsFrames,       // one ADTS frame each, times by 1024 samples at the frame's rate
  };
  struct Options {
    uint32_t unitSize = 188 * 64;
    int32_t durationMs = 10000;
    int32_t startPositionMs = 0;  // what setUrl reports
    int32_t durationStatus = 0;
    bool rawElementaryStream = false;  // every unit is flagged raw
    int32_t discontinuityAtUnit = -1;  // this unit of each track is flagged a discontinuity
    bool endOfStreamUnit = true;       // a last, empty unit flagged end of stream
    uint32_t maxUnits = 0;             // 0: the whole file
    std::string trackFiles[2];         // a track's own file; empty: the tuned one
    UnitCut cut[2] = {UnitCut::Fixed, UnitCut::Fixed};
    int64_t firstTicks = 0;            // start time of each track's first timed unit
    int64_t videoFrameTicks = 3600;    // access units are in decode order: no B-frames
  };

  // One unit of a track: its bytes in the track's file and its start time (-1: none).
  struct UnitSpan {
    size_t offset;
    size_t size;
    int64_t startTicks;
  };
  // The units a track's file is cut into; false when the bytes do not cut that way (an ADTS
  // cut that meets no ADTS frame where one must start). An H.264 cut of bytes without a start
  // code gives no unit.
  static bool cutUnits(const std::vector<uint8_t>& bytes, UnitCut cut, const Options& options,
                       std::vector<UnitSpan>& units);
  // The most bytes a track file that is cut by its content (H.264 access units, ADTS frames)
  // may hold: such a file is read whole to be cut.
  static constexpr uint64_t kMaxCutFileBytes = uint64_t{256} << 20;
  // The statuses of a refused address, as the adaptive engine reports a failed tune: not found
  // (it could not be opened) and unsupported media (anything but an absolute path of a regular
  // file).
  static orbel::mox::util::MoxStatus notFoundStatus();
  static orbel::mox::util::MoxStatus unsupportedStatus();

  FileAbrEngine(AbrEngineCallbacks callbacks, Options options);

  const AbrEngineCallbacks& callbacks() const { return callbacks_; }
  const Options& options() const { return options_; }
  // Units handed back per track.
  uint32_t returnedUnits(int32_t track) const;
  uint32_t starvationReports() const { return starvation_.load(); }

  bool setUrl(const std::string& address, int32_t& startPositionMs) override;
  int32_t duration() override;
  int32_t position() override;
  int32_t seek(int32_t targetMs) override;
  int32_t durationStatus() override { return options_.durationStatus; }
  int32_t currentVariantIndex() override { return -1; }
  int32_t qualityIbs() override { return 0; }
  int32_t qualityDb() override { return 0; }
  int32_t qualitySblMs() override { return 0; }
  int32_t qualityAb() override { return 0; }
  void setAudioLanguage(const std::string&) override {}
  void setSubtitleLanguage(const std::string&) override {}
  void clearSubtitleLanguage() override {}
  void setHighThreshold(const AbrThreshold&) override {}
  void setLowThreshold(const AbrThreshold&) override {}
  void setMaxTuningTime(int32_t) override {}
  void setStartPosition(int32_t) override {}
  void setPersistency(bool) override {}
  void applyStateZero() override {}
  void applyStateOne() override {}
  void setCurrentPts(uint32_t low, uint32_t high) override;
  bool nextUnit(int32_t track, AbrUnitRef& unit) override;
  void returnUnit(int32_t track, AbrUnitRef unit) override;
  void reportStarvation() override { starvation_.fetch_add(1); }

  int64_t currentPts() const { return currentPts_.load(); }

 private:
  class LocalFile;
  // Opens the file of an address (0), or says why not (4 not found, 5 unsupported media).
  static int32_t openLocal(const std::string& address, std::shared_ptr<LocalFile>& file);
  void report(const orbel::mox::util::MoxStatus& status) const;

  AbrEngineCallbacks callbacks_;
  Options options_;
  // A track of fixed units reads them from its file when asked; a track cut by its content
  // holds the file's bytes and the units' spans in them.
  struct Track {
    std::shared_ptr<LocalFile> file;
    uint64_t unitCount = 0;
    std::shared_ptr<const std::vector<uint8_t>> bytes;
    std::vector<UnitSpan> units;
  };

  mutable std::mutex lock_;
  Track tracks_[2];
  std::vector<std::shared_ptr<const std::vector<uint8_t>>> retired_;  // earlier tunings' bytes
  std::vector<std::vector<uint8_t>> spare_;  // storage of units given back, for the next ones
  bool tuned_ = false;
  int32_t positionMs_ = 0;
  uint32_t cursor_[2] = {0, 0};  // unit index per track
  uint32_t returned_[2] = {0, 0};
  std::atomic<uint32_t> starvation_{0};
  std::atomic<int64_t> currentPts_{-1};
};
