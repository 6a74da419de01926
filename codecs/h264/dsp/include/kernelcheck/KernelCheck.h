// Kernel check: compares two members of a kernel slot (a plain reference and, say, its SIMD
// twin) byte for byte on the same random and extreme inputs.
//
// A check runs trials. For each trial an exerciser lays out the kernel's memory in an Arena:
// named areas (planes with a stride larger than their rows, coefficient blocks, ...) with guard
// bytes around each, filled from the arena's random generator, and returns the call to make on
// them. The same exerciser builds two identical arenas from the same seed; the reference runs on
// one, the candidate on the other. Then every byte that a member may write is compared, and
// every byte it may not write (guards, stride padding, inputs) must be unchanged. The first
// difference is reported with the slot, the level, the area and the byte's row and column.
//
// Under AddressSanitizer the guard bytes are poisoned during the call, so a stray access aborts
// with the sanitizer's own report.
//
// Nothing here knows about any codec: a kernel family supplies exercisers for its signatures.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
#define KERNELCHECK_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KERNELCHECK_ASAN 1
#endif
#endif
#ifdef KERNELCHECK_ASAN
#include <sanitizer/asan_interface.h>
#endif

namespace kernelcheck {

// ---- random numbers ------------------------------------------------------------------------

// splitmix64: small, fast and the same on every platform, so a seed reproduces a trial.
class Rng {
 public:
  explicit Rng(uint64_t seed) : state_(seed) {}

  uint64_t next() {
    uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }

  // A value in lo .. hi, both included.
  int uniform(int lo, int hi) {
    const uint64_t span = static_cast<uint64_t>(static_cast<int64_t>(hi) - lo) + 1;
    return static_cast<int>(lo + static_cast<int64_t>(next() % span));
  }

  bool oneIn(int n) { return next() % static_cast<uint64_t>(n) == 0; }

  template <class T>
  T pick(std::initializer_list<T> choices) {
    return *(choices.begin() + next() % choices.size());
  }

 private:
  uint64_t state_;
};

inline uint64_t mixSeed(uint64_t seed, uint64_t salt) {
  Rng rng(seed ^ (salt * 0xD6E8FEB86659FD93ull));
  return rng.next();
}

// ---- fills ---------------------------------------------------------------------------------

enum class Fill {
  Random,       // uniform bytes
  Zero,         // every byte 0
  Max,          // every byte 255
  Alternating,  // 0, 255, 0, 255, ...
  Extremes,     // each byte 0 or 255 at random
  Smooth,       // a random walk with small steps: the inputs filters are tuned for
};

inline const char* fillName(Fill fill) {
  switch (fill) {
    case Fill::Random: return "random";
    case Fill::Zero: return "zero";
    case Fill::Max: return "max";
    case Fill::Alternating: return "alternating";
    case Fill::Extremes: return "extremes";
    case Fill::Smooth: return "smooth";
  }
  return "?";
}

// Mostly uniform random data, otherwise one of the extreme patterns.
inline Fill randomFill(Rng& rng) {
  if (rng.uniform(0, 1) == 0) return Fill::Random;
  return rng.pick({Fill::Zero, Fill::Max, Fill::Alternating, Fill::Extremes, Fill::Smooth});
}

inline void fillBytes(uint8_t* p, size_t n, Fill fill, Rng& rng) {
  int walk = rng.uniform(0, 255);
  for (size_t i = 0; i < n; ++i) {
    switch (fill) {
      case Fill::Random: p[i] = static_cast<uint8_t>(rng.next()); break;
      case Fill::Zero: p[i] = 0; break;
      case Fill::Max: p[i] = 255; break;
      case Fill::Alternating: p[i] = (i & 1) ? 255 : 0; break;
      case Fill::Extremes: p[i] = (rng.next() & 1) ? 255 : 0; break;
      case Fill::Smooth:
        walk += rng.uniform(-3, 3);
        walk = walk < 0 ? 0 : walk > 255 ? 255 : walk;
        p[i] = static_cast<uint8_t>(walk);
        break;
    }
  }
}

// ---- areas ---------------------------------------------------------------------------------

// What a member may do with a byte of an area.
enum class Role : uint8_t {
  Fixed,     // must stay as it is (inputs, padding, guards)
  Compared,  // may change, and must end equal to the reference's byte
  Scratch,   // may change freely (bytes beyond a block that a member may overwrite)
};

// Where an area's origin lies: its address is `offset` modulo `align`.
struct Placement {
  int align = 16;
  int offset = 0;
};

// Content around the origin row and column that a member may read (filter windows).
struct Margins {
  int above = 0;
  int below = 0;
  int left = 0;
};

// A block of memory a kernel reads or writes: content rows of `stride` bytes with guard bytes
// before and after. Coordinates are relative to the origin: row 0, column 0.
class Area {
 public:
  static constexpr int kGuardBytes = 64;

  Area(std::string name, int rows, int stride, Margins margins, Placement placement)
      : name_(std::move(name)), stride_(stride), margins_(margins) {
    const int contentRows = margins.above + rows + margins.below;
    size_ = static_cast<size_t>(contentRows) * static_cast<size_t>(stride);
    const size_t originInContent = static_cast<size_t>(margins.above) * stride + margins.left;
    const size_t align = placement.align > 0 ? static_cast<size_t>(placement.align) : 1;
    storage_.reset(new uint8_t[size_ + 2 * kGuardBytes + 2 * align]);
    // Place the origin at the wanted residue, with the guard bytes before the content.
    uintptr_t origin = reinterpret_cast<uintptr_t>(storage_.get()) + kGuardBytes + originInContent;
    const uintptr_t wanted = static_cast<uintptr_t>(placement.offset) % align;
    origin += (wanted + align - origin % align) % align;
    content_ = reinterpret_cast<uint8_t*>(origin - originInContent);
    origin_ = reinterpret_cast<uint8_t*>(origin);
    roles_.assign(size_, Role::Fixed);
    for (int i = 0; i < kGuardBytes; ++i) {
      content_[-1 - i] = guardByte(i);
      content_[size_ + i] = guardByte(i + kGuardBytes);
    }
  }

  const std::string& name() const { return name_; }
  int stride() const { return stride_; }
  size_t size() const { return size_; }
  uint8_t* origin() { return origin_; }
  uint8_t* at(int row, int col) { return origin_ + static_cast<ptrdiff_t>(row) * stride_ + col; }
  template <class T>
  T* as(int row = 0, int col = 0) {
    return reinterpret_cast<T*>(at(row, col));
  }

  // Fills the whole content (margins and stride padding included).
  void fill(Fill fill, Rng& rng) { fillBytes(content_, size_, fill, rng); }

  // Gives `bytes` bytes of each of `rows` rows from (row, col) a role.
  void setRole(int row, int col, int rows, int bytes, Role role) {
    for (int r = row; r < row + rows; ++r) {
      for (int c = col; c < col + bytes; ++c) roles_.at(indexOf(r, c)) = role;
    }
  }
  // The member's output: rows × bytes from the origin.
  void compare(int rows, int bytes) { setRole(0, 0, rows, bytes, Role::Compared); }

  // ---- used by the check ----
  const uint8_t* content() const { return content_; }
  Role role(size_t i) const { return roles_[i]; }
  uint8_t guardByte(int i) const { return static_cast<uint8_t>(0xA5 ^ (i * 29)); }
  // The content index of the first changed guard byte (negative before the content), or
  // none when every guard byte is intact.
  bool findChangedGuard(long* index) const {
    for (int i = 0; i < kGuardBytes; ++i) {
      if (content_[-1 - i] != guardByte(i)) {
        *index = -1 - i;
        return true;
      }
      if (content_[size_ + i] != guardByte(i + kGuardBytes)) {
        *index = static_cast<long>(size_) + i;
        return true;
      }
    }
    return false;
  }
  // Row and column of a content index, relative to the origin.
  void locate(long index, int* row, int* col) const {
    const long fromOrigin = index - static_cast<long>(origin_ - content_);
    long r = fromOrigin >= 0 ? fromOrigin / stride_ : -((-fromOrigin + stride_ - 1) / stride_);
    *row = static_cast<int>(r);
    *col = static_cast<int>(fromOrigin - r * stride_);
  }
  void poisonGuards(bool on) {
#ifdef KERNELCHECK_ASAN
    if (on) {
      ASAN_POISON_MEMORY_REGION(content_ - kGuardBytes, kGuardBytes);
      ASAN_POISON_MEMORY_REGION(content_ + size_, kGuardBytes);
    } else {
      ASAN_UNPOISON_MEMORY_REGION(content_ - kGuardBytes, kGuardBytes);
      ASAN_UNPOISON_MEMORY_REGION(content_ + size_, kGuardBytes);
    }
#else
    (void)on;
#endif
  }

 private:
  size_t indexOf(int row, int col) const {
    return static_cast<size_t>((origin_ - content_) + static_cast<ptrdiff_t>(row) * stride_ + col);
  }

  std::string name_;
  int stride_;
  Margins margins_;
  size_t size_ = 0;
  std::unique_ptr<uint8_t[]> storage_;
  uint8_t* content_ = nullptr;
  uint8_t* origin_ = nullptr;
  std::vector<Role> roles_;
};

// The memory of one trial, and the random generator every choice of the trial is drawn from.
class Arena {
 public:
  explicit Arena(uint64_t seed) : rng_(seed) {}
  Arena(const Arena&) = delete;
  Arena& operator=(const Arena&) = delete;

  Rng& rng() { return rng_; }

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

 private:
  Rng rng_;
  std::vector<std::unique_ptr<Area>> areas_;
  std::vector<std::string> notes_;
};

// ---- exercisers and checks -----------------------------------------------------------------

// How to exercise members of one signature: `prepare` lays out and fills an arena and returns
// the call to make on it.
template <class Sig>
struct Exerciser {
  using Kernel = std::function<Sig>;
  using Call = std::function<void(const Kernel&)>;
  int trials = 32;
  std::function<Call(Arena&)> prepare;
};

// Who is checked: a slot name ("luma_mc[37]") and the level of the candidate.
struct Subject {
  std::string slot;
  int level = 0;
};

struct Outcome {
  bool passed = true;
  std::string report;
  explicit operator bool() const { return passed; }
};

namespace detail {

inline std::string hexByte(int v) {
  static const char digits[] = "0123456789abcdef";
  return std::string("0x") + digits[(v >> 4) & 15] + digits[v & 15];
}

inline std::string where(const Area& area, long index) {
  int row = 0, col = 0;
  area.locate(index, &row, &col);
  std::ostringstream s;
  s << "area '" << area.name() << "' byte " << index << " (row " << row << ", column " << col
    << ")";
  return s.str();
}

}  // namespace detail

// Runs the exerciser's trials with the reference and the candidate; the outcome names the first
// differing byte.
template <class Sig>
Outcome check(const Subject& subject, const std::function<Sig>& reference,
              const std::function<Sig>& candidate, const Exerciser<Sig>& exerciser,
              uint64_t seed = 0x5EED) {
  for (int trial = 0; trial < exerciser.trials; ++trial) {
    const uint64_t trialSeed = mixSeed(seed, static_cast<uint64_t>(trial));
    Arena expected(trialSeed), actual(trialSeed);
    const auto callExpected = exerciser.prepare(expected);
    const auto callActual = exerciser.prepare(actual);
    bool sameLayout =
        expected.areaCount() == actual.areaCount() && expected.notes() == actual.notes();
    for (size_t a = 0; sameLayout && a < actual.areaCount(); ++a)
      sameLayout = expected.area(a).size() == actual.area(a).size() &&
                   std::memcmp(expected.area(a).content(), actual.area(a).content(),
                               actual.area(a).size()) == 0;
    if (!sameLayout)
      return Outcome{false, subject.slot +
                                ": the exerciser laid out different memory from one seed; "
                                "every choice of a trial must come from the arena's generator"};

    std::vector<std::vector<uint8_t>> before;
    for (size_t a = 0; a < actual.areaCount(); ++a) {
      const Area& area = actual.area(a);
      before.emplace_back(area.content(), area.content() + area.size());
    }
    auto run = [](Arena& arena, const auto& call, const std::function<Sig>& member) {
      for (size_t a = 0; a < arena.areaCount(); ++a) arena.area(a).poisonGuards(true);
      call(member);
      for (size_t a = 0; a < arena.areaCount(); ++a) arena.area(a).poisonGuards(false);
    };
    run(expected, callExpected, reference);
    run(actual, callActual, candidate);

    auto fail = [&](const std::string& what) {
      std::ostringstream s;
      s << subject.slot << " at level " << subject.level << ": " << what << " [trial " << trial + 1
        << " of " << exerciser.trials << ", seed " << std::hex << "0x" << trialSeed << std::dec;
      if (!actual.notes().empty()) s << "; " << actual.notes();
      s << "]";
      return Outcome{false, s.str()};
    };

    for (size_t a = 0; a < actual.areaCount(); ++a) {
      const Area& e = expected.area(a);
      const Area& g = actual.area(a);
      long bad = 0;
      if (e.findChangedGuard(&bad))
        return fail("the reference wrote outside its area: " + detail::where(e, bad));
      if (g.findChangedGuard(&bad))
        return fail("wrote outside its area: " + detail::where(g, bad) + " (guard byte)");
      for (size_t i = 0; i < g.size(); ++i) {
        const int was = before[a][i], want = e.content()[i], got = g.content()[i];
        switch (g.role(i)) {
          case Role::Fixed:
            if (want != was)
              return fail("the reference changed a byte it may not write: " +
                          detail::where(e, static_cast<long>(i)));
            if (got != was)
              return fail(
                  "changed a byte it may not write: " + detail::where(g, static_cast<long>(i)) +
                  ": was " + detail::hexByte(was) + ", now " + detail::hexByte(got));
            break;
          case Role::Compared:
            if (got != want)
              return fail("first differing byte: " + detail::where(g, static_cast<long>(i)) +
                          ": expected " + detail::hexByte(want) + ", got " + detail::hexByte(got));
            break;
          case Role::Scratch: break;
        }
      }
    }
  }
  return Outcome{};
}

// Checks every slot of a level-major table: the members of levels 1 .. levels-1 against the
// level 0 member of the same slot. `array` names the table in the report.
template <class Sig>
Outcome checkLevels(const std::string& array, Sig* const* table, size_t entries, int slotsPerLevel,
                    const std::function<Exerciser<Sig>(int slot)>& exerciserFor,
                    uint64_t seed = 0x5EED) {
  Outcome all;
  const int levels = static_cast<int>(entries) / slotsPerLevel;
  for (int slot = 0; slot < slotsPerLevel; ++slot) {
    const Exerciser<Sig> exerciser = exerciserFor(slot);
    for (int level = 1; level < levels; ++level) {
      const int index = level * slotsPerLevel + slot;
      const Outcome one =
          check<Sig>({array + "[" + std::to_string(index) + "]", level}, table[slot], table[index],
                     exerciser, mixSeed(seed, static_cast<uint64_t>(index)));
      if (!one) {
        all.passed = false;
        all.report += (all.report.empty() ? "" : "\n") + one.report;
      }
    }
  }
  return all;
}

template <class Sig, size_t N>
Outcome checkLevels(const std::string& array, const std::array<Sig*, N>& table, int slotsPerLevel,
                    const std::function<Exerciser<Sig>(int slot)>& exerciserFor,
                    uint64_t seed = 0x5EED) {
  return checkLevels<Sig>(array, table.data(), N, slotsPerLevel, exerciserFor, seed);
}

}  // namespace kernelcheck
