#include "tsp/FileAbrEngine.h"

#include <algorithm>
#include <fstream>
#include <iterator>

namespace {

using Bytes = std::vector<uint8_t>;

bool readFile(const std::string& address, Bytes& bytes) {
  std::string path = address;
  static const std::string kScheme = "file://";
  if (path.compare(0, kScheme.size(), kScheme) == 0) path.erase(0, kScheme.size());
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  if (!in) return false;
  const std::streamoff length = in.tellg();
  if (length < 0) return false;
  bytes.resize(static_cast<size_t>(length));
  in.seekg(0);
  return length == 0 || static_cast<bool>(in.read(reinterpret_cast<char*>(bytes.data()), length));
}

// The offsets at which the access units of an Annex B stream begin (each at its first start
// code, leading zero byte included). A new access unit begins at an access unit delimiter,
// SEI, sequence or picture parameter set, or a slice whose first_mb_in_slice is 0, when the
// access unit so far holds a slice (ITU-T H.264 7.4.1.2.3, pictures of one slice group).
std::vector<size_t> h264AccessUnitStarts(const Bytes& b) {
  std::vector<size_t> starts;
  bool slice = false;
  for (size_t i = 0; i + 3 < b.size(); ++i) {
    if (b[i] != 0 || b[i + 1] != 0 || b[i + 2] != 1) continue;
    const size_t begin = i > 0 && b[i - 1] == 0 ? i - 1 : i;
    const uint8_t type = b[i + 3] & 0x1F;
    const bool vcl = type >= 1 && type <= 5;
    const bool firstSlice = vcl && i + 4 < b.size() && (b[i + 4] & 0x80) != 0;
    const bool leader = type == 6 || type == 7 || type == 8 || type == 9 || (type >= 14 && type <= 18);
    if (starts.empty() || (slice && (leader || firstSlice))) {
      starts.push_back(starts.empty() ? 0 : begin);
      slice = false;
    }
    if (vcl) slice = true;
    i += 2;
  }
  return starts;
}

// ISO/IEC 14496-3 Table 1.18: sampling frequency by sampling_frequency_index.
constexpr int32_t kAdtsRates[16] = {96000, 88200, 64000, 48000, 44100, 32000, 24000, 22050,
                                    16000, 12000, 11025, 8000,  7350,  0,     0,     0};

}  // namespace

FileAbrEngine::FileAbrEngine(AbrEngineCallbacks callbacks, Options options)
    : callbacks_(std::move(callbacks)), options_(std::move(options)) {
  if (options_.unitSize == 0) options_.unitSize = 188;
}

uint32_t FileAbrEngine::returnedUnits(int32_t track) const {
  std::lock_guard<std::mutex> hold(lock_);
  return track == 0 || track == 1 ? returned_[track] : 0;
}

bool FileAbrEngine::cutUnits(const Bytes& b, UnitCut cut, const Options& options,
                             std::vector<UnitSpan>& units) {
  units.clear();
  const size_t unitSize = options.unitSize == 0 ? 188 : options.unitSize;
  switch (cut) {
    case UnitCut::Fixed:
      for (size_t at = 0; at < b.size(); at += unitSize)
        units.push_back({at, std::min(unitSize, b.size() - at), -1});
      return true;
    case UnitCut::H264AccessUnits: {
      const std::vector<size_t> starts = h264AccessUnitStarts(b);
      for (size_t k = 0; k < starts.size(); ++k) {
        const size_t end = k + 1 < starts.size() ? starts[k + 1] : b.size();
        units.push_back({starts[k], end - starts[k],
                         options.firstTicks + static_cast<int64_t>(k) * options.videoFrameTicks});
      }
      return true;
    }
    case UnitCut::AdtsFrames: {
      int64_t samples = 0;  // before the frame, at the first frame's rate
      int32_t firstRate = 0;
      for (size_t at = 0; at + 7 <= b.size();) {
        if (b[at] != 0xFF || (b[at + 1] & 0xF6) != 0xF0) return false;
        const size_t length = (size_t(b[at + 3] & 3) << 11) | (size_t(b[at + 4]) << 3) | (b[at + 5] >> 5);
        const int32_t rate = kAdtsRates[(b[at + 2] >> 2) & 0x0F];
        if (length < 7 || length > b.size() - at || rate == 0) return false;
        if (firstRate == 0) firstRate = rate;
        units.push_back({at, length, options.firstTicks + samples * 90000 / firstRate});
        samples += 1024;
        at += length;
      }
      return true;
    }
  }
  return false;
}

bool FileAbrEngine::setUrl(const std::string& address, int32_t& startPositionMs) {
  auto tuned = std::make_shared<Bytes>();
  if (!readFile(address, *tuned)) return false;
  Track made[2];
  for (int32_t track = 0; track < 2; ++track) {
    std::shared_ptr<const Bytes> bytes = tuned;
    if (!options_.trackFiles[track].empty()) {
      auto own = std::make_shared<Bytes>();
      if (!readFile(options_.trackFiles[track], *own)) return false;
      bytes = std::move(own);
    }
    if (!cutUnits(*bytes, options_.cut[track], options_, made[track].units)) return false;
    made[track].bytes = std::move(bytes);
  }
  std::lock_guard<std::mutex> hold(lock_);
  // A unit still out keeps pointing into the bytes of an earlier tuning: they stay.
  for (int32_t track = 0; track < 2; ++track) {
    if (tracks_[track].bytes) retired_.push_back(tracks_[track].bytes);
    tracks_[track] = std::move(made[track]);
  }
  tuned_ = true;
  cursor_[0] = cursor_[1] = 0;
  positionMs_ = options_.startPositionMs;
  startPositionMs = options_.startPositionMs;
  return true;
}

int32_t FileAbrEngine::duration() {
  std::lock_guard<std::mutex> hold(lock_);
  return tuned_ ? options_.durationMs : 0;
}

int32_t FileAbrEngine::position() {
  std::lock_guard<std::mutex> hold(lock_);
  return positionMs_;
}

int32_t FileAbrEngine::seek(int32_t targetMs) {
  std::lock_guard<std::mutex> hold(lock_);
  const int32_t clipped = std::clamp(targetMs, 0, std::max(options_.durationMs, 0));
  positionMs_ = clipped;
  // Each cursor moves to the unit at the matching share of its track.
  for (int32_t track = 0; track < 2; ++track) {
    const uint64_t units = tracks_[track].units.size();
    const uint64_t unit =
        options_.durationMs > 0 ? units * static_cast<uint64_t>(clipped) / options_.durationMs : 0;
    cursor_[track] = static_cast<uint32_t>(unit);
  }
  return clipped;
}

void FileAbrEngine::setCurrentPts(uint32_t low, uint32_t high) {
  currentPts_.store(static_cast<int64_t>((static_cast<uint64_t>(high) << 32) | low));
}

bool FileAbrEngine::nextUnit(int32_t track, AbrUnitRef& unit) {
  unit.reset();
  if (track != 0 && track != 1) return false;
  std::lock_guard<std::mutex> hold(lock_);
  if (!tuned_) return false;
  const Track& t = tracks_[track];
  uint64_t units = t.units.size();
  if (options_.maxUnits != 0) units = std::min<uint64_t>(units, options_.maxUnits);
  const uint32_t index = cursor_[track];
  if (index > units || (index == units && !options_.endOfStreamUnit)) return false;
  auto made = std::make_shared<AbrDeliveredUnit>();
  if (index == units) {
    made->endOfStream = 1;
  } else {
    const UnitSpan& u = t.units[index];
    made->data = t.bytes->data() + u.offset;  // the file's bytes live as long as the engine
    made->size = static_cast<uint32_t>(u.size);
    if (u.startTicks >= 0) {
      made->timingRecord = std::make_shared<AbrTimingRecord>();
      made->timingRecord->hasStart = 1;
      made->timingRecord->startTime = u.startTicks;
    }
  }
  made->rawElementaryStream = options_.rawElementaryStream ? 1 : 0;
  made->discontinuity = static_cast<int64_t>(index) == options_.discontinuityAtUnit ? 1 : 0;
  cursor_[track] = index + 1;
  unit = std::move(made);
  return true;
}

void FileAbrEngine::returnUnit(int32_t track, AbrUnitRef unit) {
  if (!unit || (track != 0 && track != 1)) return;
  std::lock_guard<std::mutex> hold(lock_);
  returned_[track]++;
}
