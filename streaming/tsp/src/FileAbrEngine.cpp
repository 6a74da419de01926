#include "tsp/FileAbrEngine.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <iterator>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

// One open local file: its descriptor and its size when tuned. Units are read from it by
// offset, so several tracks share it.
class FileAbrEngine::LocalFile {
 public:
  LocalFile(int fd, uint64_t size) : fd_(fd), size_(size) {}
  ~LocalFile() { ::close(fd_); }
  LocalFile(const LocalFile&) = delete;
  LocalFile& operator=(const LocalFile&) = delete;
  uint64_t size() const { return size_; }
  // Up to `length` bytes at `offset` into `out` (resized to what was read; a file that
  // shrank since gives less, or none).
  void read(uint64_t offset, size_t length, std::vector<uint8_t>& out) const {
    out.resize(length);
    size_t done = 0;
    while (done < length) {
      const ssize_t n = ::pread(fd_, out.data() + done, length - done, off_t(offset + done));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      done += size_t(n);
    }
    out.resize(done);
  }
  // The whole file (at most `limit` bytes); false when it is larger or cannot be read.
  bool readWhole(uint64_t limit, std::vector<uint8_t>& out) const {
    if (size_ > limit) return false;
    read(0, size_t(size_), out);
    return out.size() == size_;
  }

 private:
  int fd_;
  uint64_t size_;
};

namespace {

using Bytes = std::vector<uint8_t>;

constexpr int32_t kNotFound = 4;
constexpr int32_t kUnsupportedMedia = 5;
constexpr size_t kSpareUnits = 8;  // storage kept for units to come

// The kernel's own filesystems: their files say they are regular, but reading one is no
// stream (/proc/self/mem, the counters of /sys).
bool pseudoFilesystem(int fd) {
  struct statfs fs {};
  if (::fstatfs(fd, &fs) != 0) return true;
  switch (static_cast<unsigned long>(fs.f_type)) {
    case PROC_SUPER_MAGIC:
    case SYSFS_MAGIC:
    case DEBUGFS_MAGIC:
    case TRACEFS_MAGIC:
    case SECURITYFS_MAGIC:
    case CGROUP_SUPER_MAGIC:
    case CGROUP2_SUPER_MAGIC:
    case BPF_FS_MAGIC: return true;
    default: return false;
  }
}

}  // namespace

orbel::mox::util::MoxStatus FileAbrEngine::notFoundStatus() {
  using orbel::mox::util::MoxStatusVal;
  return orbel::mox::util::MoxStatus(MoxStatusVal(3, 25, 10), MoxStatusVal(3, 25, kNotFound));
}

orbel::mox::util::MoxStatus FileAbrEngine::unsupportedStatus() {
  using orbel::mox::util::MoxStatusVal;
  return orbel::mox::util::MoxStatus(MoxStatusVal(3, 25, 7), MoxStatusVal(3, 25, kUnsupportedMedia));
}

int32_t FileAbrEngine::openLocal(const std::string& address, std::shared_ptr<LocalFile>& file) {
  std::string path = address;
  static const std::string kScheme = "file://";
  if (path.compare(0, kScheme.size(), kScheme) == 0) path.erase(0, kScheme.size());
  // Relative to nothing the page knows: the server's working folder is no place to play from.
  if (path.empty() || path[0] != '/' || path.find('\0') != std::string::npos)
    return kUnsupportedMedia;
  // Without blocking: a FIFO with no writer (or a device) would hold this thread in open.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return kNotFound;
  struct stat status {};
  if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode) || status.st_size < 0 ||
      pseudoFilesystem(fd)) {
    ::close(fd);
    return kUnsupportedMedia;
  }
  file = std::make_shared<LocalFile>(fd, static_cast<uint64_t>(status.st_size));
  return 0;
}

void FileAbrEngine::report(const orbel::mox::util::MoxStatus& status) const {
  if (callbacks_.status) callbacks_.status(status);
  if (callbacks_.listener) callbacks_.listener->onStatus(status);
}

namespace {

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
  Track made[2];
  std::shared_ptr<LocalFile> tuned;
  int32_t refused = openLocal(address, tuned);
  for (int32_t track = 0; track < 2 && refused == 0; ++track) {
    std::shared_ptr<LocalFile> file = tuned;
    if (!options_.trackFiles[track].empty()) refused = openLocal(options_.trackFiles[track], file);
    if (refused != 0) break;
    const UnitCut cut = options_.cut[track];
    if (cut == UnitCut::Fixed) {
      made[track].file = file;
      made[track].unitCount = (file->size() + options_.unitSize - 1) / options_.unitSize;
      continue;
    }
    auto bytes = std::make_shared<Bytes>();
    if (!file->readWhole(kMaxCutFileBytes, *bytes) ||
        !cutUnits(*bytes, cut, options_, made[track].units)) {
      refused = kUnsupportedMedia;
      break;
    }
    made[track].unitCount = made[track].units.size();
    made[track].bytes = std::move(bytes);
  }
  if (refused != 0) {
    report(refused == kNotFound ? notFoundStatus() : unsupportedStatus());
    return false;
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
    const uint64_t units = tracks_[track].unitCount;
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
  uint64_t units = t.unitCount;
  if (options_.maxUnits != 0) units = std::min<uint64_t>(units, options_.maxUnits);
  const uint32_t index = cursor_[track];
  if (index > units || (index == units && !options_.endOfStreamUnit)) return false;
  auto made = std::make_shared<AbrDeliveredUnit>();
  if (index == units) {
    made->endOfStream = 1;
  } else if (t.file) {
    // Read now, on the thread that asks, into storage of a unit given back before.
    if (!spare_.empty()) {
      made->storage = std::move(spare_.back());
      spare_.pop_back();
    }
    const uint64_t offset = uint64_t{index} * options_.unitSize;
    t.file->read(offset, size_t(std::min<uint64_t>(options_.unitSize, t.file->size() - offset)),
                 made->storage);
    if (made->storage.empty()) {  // the file shrank since the tune: it ends here
      made->endOfStream = 1;
      cursor_[track] = static_cast<uint32_t>(units) + 1;
      unit = std::move(made);
      return true;
    }
    made->data = made->storage.data();
    made->size = static_cast<uint32_t>(made->storage.size());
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
  if (unit->storage.capacity() != 0 && spare_.size() < kSpareUnits && unit.use_count() == 1) {
    unit->data = nullptr;
    spare_.push_back(std::move(unit->storage));
  }
}
