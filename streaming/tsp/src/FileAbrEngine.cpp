#include "tsp/FileAbrEngine.h"

#include <algorithm>
#include <fstream>
#include <iterator>

FileAbrEngine::FileAbrEngine(AbrEngineCallbacks callbacks, Options options)
    : callbacks_(std::move(callbacks)), options_(options) {
  if (options_.unitSize == 0) options_.unitSize = 188;
}

uint32_t FileAbrEngine::returnedUnits(int32_t track) const {
  std::lock_guard<std::mutex> hold(lock_);
  return track == 0 || track == 1 ? returned_[track] : 0;
}

bool FileAbrEngine::setUrl(const std::string& address, int32_t& startPositionMs) {
  std::string path = address;
  static const std::string kScheme = "file://";
  if (path.compare(0, kScheme.size(), kScheme) == 0) path.erase(0, kScheme.size());
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  if (!in) return false;
  const std::streamoff length = in.tellg();
  if (length < 0) return false;
  std::vector<uint8_t> bytes(static_cast<size_t>(length));
  in.seekg(0);
  if (length > 0 && !in.read(reinterpret_cast<char*>(bytes.data()), length)) return false;
  std::lock_guard<std::mutex> hold(lock_);
  bytes_ = std::move(bytes);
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
  // Both cursors move to the unit at the matching byte offset.
  const uint64_t units = (bytes_.size() + options_.unitSize - 1) / options_.unitSize;
  const uint64_t unit =
      options_.durationMs > 0 ? units * static_cast<uint64_t>(clipped) / options_.durationMs : 0;
  cursor_[0] = cursor_[1] = static_cast<uint32_t>(unit);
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
  const uint32_t size = options_.unitSize;
  uint64_t units = (bytes_.size() + size - 1) / size;
  if (options_.maxUnits != 0) units = std::min<uint64_t>(units, options_.maxUnits);
  const uint32_t index = cursor_[track];
  if (index > units || (index == units && !options_.endOfStreamUnit)) return false;
  auto made = std::make_shared<AbrDeliveredUnit>();
  if (index == units) {
    made->endOfStream = 1;
  } else {
    const size_t begin = static_cast<size_t>(index) * size;
    const size_t end = std::min(bytes_.size(), begin + size);
    made->data = bytes_.data() + begin;  // the file's bytes live as long as the engine
    made->size = static_cast<uint32_t>(end - begin);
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
