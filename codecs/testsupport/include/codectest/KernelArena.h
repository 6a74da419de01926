// The memory of one kernel-check trial: named areas (planes with a stride larger than their
// rows, coefficient blocks, rows, ...) with guard bytes around each, the role of every byte, and
// the random generator every choice of the trial is drawn from.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "codectest/GuardedBuffer.h"
#include "codectest/KernelInputs.h"

namespace kernelcheck {

// What a member may do with a byte of an area.
enum class Role : uint8_t {
  Fixed,     // must stay as it is (inputs, padding)
  Compared,  // may change, and must end equal to the reference's byte
  Scratch,   // may change freely (bytes beyond a block that a member may overwrite)
};

// Content around the origin row and column that a member may read (filter windows).
struct Margins {
  int above = 0;
  int below = 0;
  int left = 0;
};

// Content rows of `stride` bytes around an origin, in a guarded buffer whose origin is placed
// as asked. Coordinates are relative to the origin: row 0, column 0. Every byte starts Fixed.
class Area {
 public:
  Area(std::string name, int rows, int stride, Margins margins = {}, Placement placement = {})
      : name_(std::move(name)),
        stride_(stride),
        originInContent_(static_cast<size_t>(margins.above) * stride + margins.left),
        buffer_(static_cast<size_t>(margins.above + rows + margins.below) * stride, placement,
                originInContent_),
        roles_(buffer_.size(), Role::Fixed) {}

  const std::string& name() const { return name_; }
  int stride() const { return stride_; }
  size_t size() const { return buffer_.size(); }
  uint8_t* origin() { return buffer_.data() + originInContent_; }
  uint8_t* at(int row, int col) { return origin() + static_cast<ptrdiff_t>(row) * stride_ + col; }
  template <class T>
  T* as(int row = 0, int col = 0) {
    return reinterpret_cast<T*>(at(row, col));
  }

  // Fills the whole content (margins and stride padding included).
  void fill(Fill fill, Rng& rng) { fillBytes(buffer_.data(), buffer_.size(), fill, rng); }

  // Gives `bytes` bytes of each of `rows` rows from (row, col) a role.
  void setRole(int row, int col, int rows, int bytes, Role role) {
    for (int r = row; r < row + rows; ++r) {
      for (int c = col; c < col + bytes; ++c) roles_.at(indexOf(r, c)) = role;
    }
  }
  // The member's output: rows × bytes from the origin.
  void compare(int rows, int bytes) { setRole(0, 0, rows, bytes, Role::Compared); }

  // ---- used by the check ----
  const uint8_t* content() const { return buffer_.data(); }
  Role role(size_t i) const { return roles_[i]; }
  // The content index of the first changed guard byte (negative before the content).
  std::optional<long> changedGuard() const { return buffer_.changedGuard(); }
  // Row and column of a content index, relative to the origin.
  void locate(long index, int* row, int* col) const {
    const long fromOrigin = index - static_cast<long>(originInContent_);
    const long r =
        fromOrigin >= 0 ? fromOrigin / stride_ : -((-fromOrigin + stride_ - 1) / stride_);
    *row = static_cast<int>(r);
    *col = static_cast<int>(fromOrigin - r * stride_);
  }

 private:
  size_t indexOf(int row, int col) const {
    return static_cast<size_t>(static_cast<ptrdiff_t>(originInContent_) +
                               static_cast<ptrdiff_t>(row) * stride_ + col);
  }

  std::string name_;
  int stride_;
  size_t originInContent_;
  GuardedBuffer buffer_;
  std::vector<Role> roles_;
};

// The memory of one trial, its number, and the random generator every choice of the trial is
// drawn from. An exerciser may walk systematic cases by the trial's number.
class Arena {
 public:
  explicit Arena(uint64_t seed, int trial = 0) : rng_(seed), trial_(trial) {}
  Arena(const Arena&) = delete;
  Arena& operator=(const Arena&) = delete;

  Rng& rng() { return rng_; }
  int trial() const { return trial_; }

  // rows × stride bytes around the origin, plus the margins' rows and bytes.
  Area& plane(const std::string& name, int rows, int stride, Margins margins = {},
              Placement placement = {}) {
    areas_.push_back(std::make_unique<Area>(name, rows, stride, margins, placement));
    return *areas_.back();
  }
  // A contiguous buffer of `bytes` bytes (one row).
  Area& buffer(const std::string& name, int bytes, Placement placement = {}) {
    return plane(name, 1, bytes, {}, placement);
  }

  // Records a parameter of the trial for the report ("rows 8").
  template <class T>
  void note(const std::string& what, const T& value) {
    std::ostringstream s;
    s << what << ' ' << value;
    notes_.push_back(s.str());
  }
  std::string notes() const {
    std::string all;
    for (const std::string& n : notes_) all += (all.empty() ? "" : ", ") + n;
    return all;
  }

  size_t areaCount() const { return areas_.size(); }
  Area& area(size_t i) { return *areas_[i]; }
  const Area& area(size_t i) const { return *areas_[i]; }

 private:
  Rng rng_;
  int trial_;
  std::vector<std::unique_ptr<Area>> areas_;
  std::vector<std::string> notes_;
};

}  // namespace kernelcheck
