// Kernel check: compares a candidate member of a kernel slot (a SIMD member, say) with its
// reference (the plain member, or a test's own transcription of the arithmetic) byte for byte
// on the same random and extreme inputs.
//
// A check runs trials. For each trial an exerciser lays out the kernel's memory in an Arena
// (KernelArena.h) and returns the call to make on it. The same exerciser builds two identical
// arenas from the same seed; the reference runs on one, the candidate on the other. Then every
// byte that a member may write is compared, and every byte it may not write (guards, stride
// padding, inputs) must be unchanged. The first difference is reported with the slot, the
// level, the area and the byte's row and column.
//
// Only real comparisons count. A candidate that is its reference (the same function) is
// skipped: comparing a function with itself checks nothing. A candidate that is another
// function must compare at least one byte, or it fails. Every outcome carries how many members
// were compared and how many were skipped, so a family whose SIMD levels still hold the
// reference shows 0 comparisons rather than passing as if it had been checked.
//
// Nothing here knows about any codec: a kernel family supplies exercisers for its signatures.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "codectest/GuardedBuffer.h"
#include "codectest/KernelArena.h"
#include "codectest/KernelInputs.h"

namespace kernelcheck {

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
  std::string report;   // the failures, one line each
  int comparisons = 0;  // members compared with a reference that is another function
  int trials = 0;       // the trials of those comparisons that compared at least one byte
  int skipped = 0;      // members that are their reference: not compared, only counted
  explicit operator bool() const { return passed; }

  void add(const Outcome& other) {
    passed = passed && other.passed;
    if (!other.report.empty()) report += (report.empty() ? "" : "\n") + other.report;
    comparisons += other.comparisons;
    trials += other.trials;
    skipped += other.skipped;
  }
  // "12 comparisons in 384 trials, 3 skipped (member is its reference)"
  std::string summary() const {
    std::ostringstream s;
    s << comparisons << " comparisons in " << trials << " trials, " << skipped
      << " skipped (member is its reference)";
    return s.str();
  }
};

// Whether two members are one function: both hold the same function pointer.
template <class Sig>
bool sameFunction(const std::function<Sig>& a, const std::function<Sig>& b) {
  Sig* const* pa = a.template target<Sig*>();
  Sig* const* pb = b.template target<Sig*>();
  return pa && pb && *pa == *pb;
}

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

inline std::string name(const Subject& subject) {
  return subject.slot + " at level " + std::to_string(subject.level);
}

// One trial's two arenas, the reference's and the candidate's, and what the check knows about
// them; nothing here depends on the kernel's signature.
class Trial {
 public:
  Trial(const Subject& subject, int trial, int trials, uint64_t seed, Arena& expected,
        Arena& actual)
      : subject_(subject),
        trial_(trial),
        trials_(trials),
        seed_(seed),
        expected_(expected),
        actual_(actual) {}

  // Whether the exerciser laid out the same memory twice; then the bytes before the calls.
  bool sameLayout() {
    bool same =
        expected_.areaCount() == actual_.areaCount() && expected_.notes() == actual_.notes();
    for (size_t a = 0; same && a < actual_.areaCount(); ++a)
      same = expected_.area(a).size() == actual_.area(a).size() &&
             std::memcmp(expected_.area(a).content(), actual_.area(a).content(),
                         actual_.area(a).size()) == 0;
    for (size_t a = 0; same && a < actual_.areaCount(); ++a) {
      const Area& area = actual_.area(a);
      before_.emplace_back(area.content(), area.content() + area.size());
    }
    return same;
  }

  // After both calls: the failure, if any, and the count of compared bytes.
  std::string compare(size_t* comparedBytes) const {
    *comparedBytes = 0;
    for (size_t a = 0; a < actual_.areaCount(); ++a) {
      const Area& e = expected_.area(a);
      const Area& g = actual_.area(a);
      if (const auto bad = e.changedGuard())
        return fail("the reference wrote outside its area: " + where(e, *bad));
      if (const auto bad = g.changedGuard())
        return fail("wrote outside its area: " + where(g, *bad) + " (guard byte)");
      for (size_t i = 0; i < g.size(); ++i) {
        const int was = before_[a][i], want = e.content()[i], got = g.content()[i];
        switch (g.role(i)) {
          case Role::Fixed:
            if (want != was)
              return fail("the reference changed a byte it may not write: " +
                          where(e, static_cast<long>(i)));
            if (got != was)
              return fail("changed a byte it may not write: " + where(g, static_cast<long>(i)) +
                          ": was " + hexByte(was) + ", now " + hexByte(got));
            break;
          case Role::Compared:
            ++*comparedBytes;
            if (got != want)
              return fail("first differing byte: " + where(g, static_cast<long>(i)) +
                          ": expected " + hexByte(want) + ", got " + hexByte(got));
            break;
          case Role::Scratch: break;
        }
      }
    }
    return {};
  }

 private:
  std::string fail(const std::string& what) const {
    std::ostringstream s;
    s << name(subject_) << ": " << what << " [trial " << trial_ + 1 << " of " << trials_
      << ", seed " << std::hex << "0x" << seed_ << std::dec;
    if (!actual_.notes().empty()) s << "; " << actual_.notes();
    s << "]";
    return s.str();
  }

  const Subject& subject_;
  int trial_, trials_;
  uint64_t seed_;
  Arena& expected_;
  Arena& actual_;
  std::vector<std::vector<uint8_t>> before_;
};

inline Outcome failed(std::string report, int comparisons, int trials) {
  Outcome outcome{false, std::move(report)};
  outcome.comparisons = comparisons;
  outcome.trials = trials;
  return outcome;
}

// The outcome of a candidate whose trials all passed: one comparison, unless no trial compared
// a byte.
inline Outcome finished(const Subject& subject, int trials, int comparedTrials) {
  if (comparedTrials == 0)
    return failed(name(subject) + ": made no comparison (none of its " + std::to_string(trials) +
                      " trials compared a byte)",
                  0, 0);
  Outcome compared;
  compared.comparisons = 1;
  compared.trials = comparedTrials;
  return compared;
}

// Lays out one arena of a trial and returns the call of the reference (`reference` true) or of
// the candidate on it.
using Preparer = std::function<std::function<void()>(Arena& arena, bool reference)>;

// The trials of one comparison: all of the check that does not depend on the kernel's
// signature.
inline Outcome runTrials(const Subject& subject, int trials, uint64_t seed,
                         const Preparer& prepare) {
  int comparedTrials = 0;
  for (int trial = 0; trial < trials; ++trial) {
    const uint64_t trialSeed = mixSeed(seed, static_cast<uint64_t>(trial));
    Arena expected(trialSeed, trial), actual(trialSeed, trial);
    const std::function<void()> callExpected = prepare(expected, true);
    const std::function<void()> callActual = prepare(actual, false);
    Trial run(subject, trial, trials, trialSeed, expected, actual);
    if (!run.sameLayout())
      return Outcome{false, subject.slot +
                                ": the exerciser laid out different memory from one seed; "
                                "every choice of a trial must come from the arena's generator"};
    callExpected();
    callActual();
    size_t comparedBytes = 0;
    std::string failure = run.compare(&comparedBytes);
    if (!failure.empty()) return failed(std::move(failure), 1, comparedTrials + 1);
    if (comparedBytes > 0) ++comparedTrials;
  }
  return finished(subject, trials, comparedTrials);
}

}  // namespace detail

// Runs the exerciser's trials with the reference and the candidate; the outcome names the first
// differing byte. A candidate that is the reference is skipped.
template <class Sig>
Outcome check(const Subject& subject, const std::function<Sig>& reference,
              const std::function<Sig>& candidate, const Exerciser<Sig>& exerciser,
              uint64_t seed = 0x5EED) {
  if (!reference || !candidate)
    return Outcome{
        false, detail::name(subject) + ": " + (candidate ? "has no reference" : "holds no member")};
  if (sameFunction(reference, candidate)) {
    Outcome skipped;
    skipped.skipped = 1;
    return skipped;
  }
  return detail::runTrials(subject, exerciser.trials, seed,
                           [&](Arena& arena, bool isReference) -> std::function<void()> {
                             typename Exerciser<Sig>::Call call = exerciser.prepare(arena);
                             const std::function<Sig>& member = isReference ? reference : candidate;
                             return [call = std::move(call), &member] { call(member); };
                           });
}

// Checks every slot of a level-major table: the members of levels 1 .. levels-1 against the
// level 0 member of the same slot. `array` names the table in the report. Members that are the
// level 0 member are skipped; a table with SIMD members that makes no comparison fails.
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
      all.add(check<Sig>({array + "[" + std::to_string(index) + "]", level}, table[slot],
                         table[index], exerciser, mixSeed(seed, static_cast<uint64_t>(index))));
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

// Checks the members of one operation by level against its level 0 member, the reference.
// A level without a member (an empty function) is left out; a member that is the reference is
// skipped. `exerciserFor(level)` lays out the trials of a level (its widths, its alignment).
template <class Sig>
Outcome checkFamily(const std::string& family, const std::vector<std::function<Sig>>& byLevel,
                    const std::function<Exerciser<Sig>(int level)>& exerciserFor,
                    uint64_t seed = 0x5EED) {
  Outcome all;
  for (size_t level = 1; level < byLevel.size(); ++level) {
    if (!byLevel[level]) continue;
    all.add(check<Sig>({family, static_cast<int>(level)}, byLevel[0], byLevel[level],
                       exerciserFor(static_cast<int>(level)), mixSeed(seed, level)));
  }
  return all;
}

}  // namespace kernelcheck
