// The buffer cursor: its edge cases, random advance/read/window sequences over randomly split
// chains compared with a flat model, and the same over origin segments as the message client
// delivers them.

#include "base/BufferCursor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "enginetest/HttpFetch.h"
#include "enginetest/OriginServer.h"
#include "enginetest/StreamFixtures.h"

namespace {

using orbel::abr::BufferCursor;
using orbel::abr::BufferSegment;
using orbel::abr::ByteSpan;

// Pieces of bytes and a cursor over them (the pieces live as long as this).
struct Chain {
  explicit Chain(std::vector<std::vector<uint8_t>> list) : pieces(std::move(list)) {
    for (const auto& p : pieces) cursor.appendData(p.data(), p.size());
  }
  std::vector<std::vector<uint8_t>> pieces;
  BufferCursor cursor;
};

BufferCursor chainOf(const std::vector<std::vector<uint8_t>>& pieces) {
  BufferCursor c;
  for (const auto& p : pieces) c.appendData(p.data(), p.size());
  return c;
}

TEST(BufferCursor, ShortReadsFillTheLowOrderBytesWithZero) {
  const std::vector<uint8_t> data = {0x01, 0x02, 0xAB, 0xCD};
  Chain chain({data});
  BufferCursor& c = chain.cursor;
  c.advance(2);
  uint32_t v = 0;
  c.readBE32(v, 4);
  EXPECT_EQ(v, 0xABCD0000u);
  EXPECT_EQ(c.position(), 4u);
  EXPECT_FALSE(c.advance(0));
  v = 7;
  c.readBE32(v, 4);  // at the end: untouched, no move
  EXPECT_EQ(v, 7u);
  BufferCursor none;
  uint64_t w = 9;
  none.readBE64(w, 8);
  EXPECT_EQ(w, 9u);
  EXPECT_FALSE(none.advance(1));
}

TEST(BufferCursor, ValuesStraddlingASegmentBorder) {
  const std::vector<uint8_t> flat = {1, 2, 3, 4, 5, 6, 7, 8};
  Chain splitChain({{1, 2, 3}, {4, 5, 6, 7, 8}});
  Chain wholeChain({flat});
  BufferCursor& split = splitChain.cursor;
  BufferCursor& whole = wholeChain.cursor;
  uint64_t a = 0, b = 0;
  split.readBE64(a, 0);
  whole.readBE64(b, 0);
  EXPECT_EQ(a, 0x0102030405060708u);
  EXPECT_EQ(a, b);
  uint16_t s = 0;
  split.advance(2);
  split.readBE16(s, 2);
  EXPECT_EQ(s, 0x0304);
  EXPECT_EQ(split.segmentIndex(), 1u);
  EXPECT_EQ(split.offset(), 1u);
}

TEST(BufferCursor, AdvanceAndRewindEdges) {
  Chain chain({{1, 2, 3}, {4, 5}, {6, 7, 8, 9}});
  BufferCursor& c = chain.cursor;
  EXPECT_FALSE(c.advance(0));  // at 0
  EXPECT_TRUE(c.advance(3));   // exactly the rest of a segment
  EXPECT_EQ(c.segmentIndex(), 1u);
  EXPECT_EQ(c.offset(), 0u);
  EXPECT_TRUE(c.advance(0));  // in the middle
  EXPECT_TRUE(c.advance(3));
  EXPECT_EQ(c.segmentIndex(), 2u);
  EXPECT_EQ(c.offset(), 1u);
  EXPECT_EQ(*c.currentData(), 7);
  EXPECT_TRUE(c.advance(-5));  // back across two borders
  EXPECT_EQ(c.segmentIndex(), 0u);
  EXPECT_EQ(c.offset(), 1u);
  EXPECT_EQ(*c.currentData(), 2);
  EXPECT_FALSE(c.advance(8));  // exactly to the end
  EXPECT_EQ(c.position(), 9u);
  EXPECT_EQ(c.segmentIndex(), 3u);
  EXPECT_EQ(c.currentData(), nullptr);
  EXPECT_FALSE(c.advance(5));  // clamped
  EXPECT_EQ(c.position(), 9u);
  EXPECT_FALSE(c.advance(-9));
  EXPECT_EQ(c.position(), 0u);
  c.advance(4);
  EXPECT_FALSE(c.rewind());
  EXPECT_EQ(c.position(), 0u);
  EXPECT_EQ(*c.currentData(), 1);
  EXPECT_FALSE(c.advance(-1));
}

TEST(BufferCursor, PeekSpanStaysInsideItsSegment) {
  Chain chain({{1, 2, 3, 4}, {5, 6}});
  BufferCursor& c = chain.cursor;
  c.advance(1);
  BufferSegment s = c.peekSpan(0);
  EXPECT_EQ(s.length, 3u);
  EXPECT_EQ(s.data[0], 2);
  EXPECT_EQ(c.peekSpan(2).length, 2u);
  c.advance(5);
  EXPECT_EQ(c.peekSpan(0).data, nullptr);
}

TEST(BufferCursor, WindowsAfterTheStartNeverPassTheChainsEnd) {
  const std::vector<uint8_t> a = {1, 2, 3}, b = {4, 5, 6, 7};
  Chain chain({a, b});
  BufferCursor& c = chain.cursor;
  c.advance(5);
  BufferCursor w = BufferCursor::window(c, 100);
  EXPECT_EQ(w.size(), 2u);  // what remains, not the source's whole size
  EXPECT_EQ(w.position(), 0u);
  std::vector<uint8_t> out;
  EXPECT_FALSE(w.copyTo(10, out));
  EXPECT_EQ(out, (std::vector<uint8_t>{6, 7}));
  uint64_t v = 0;
  w.rewind();
  w.readBE64(v, 8);
  EXPECT_EQ(v, 0x0607000000000000u);
  BufferCursor small = BufferCursor::window(c, 1);
  EXPECT_EQ(small.size(), 1u);
  // A window of a window.
  c.rewind();
  c.advance(1);
  BufferCursor outer = BufferCursor::window(c, 5);
  outer.advance(2);
  BufferCursor inner = BufferCursor::window(outer, 10);
  EXPECT_EQ(inner.size(), 3u);
  EXPECT_EQ(*inner.currentData(), 4);
  EXPECT_EQ(c.offsetOf(inner), 3u);
}

TEST(BufferCursor, OffsetOfAndAppendFrom) {
  const std::vector<uint8_t> a = {1, 2, 3}, b = {4, 5, 6, 7};
  Chain chain({a, b});
  BufferCursor& c = chain.cursor;
  BufferCursor other = c;
  other.advance(4);
  EXPECT_EQ(c.offsetOf(other), 4u);
  other.advance(10);
  EXPECT_EQ(c.offsetOf(other), 7u);  // at its end: the chain's total length
  EXPECT_EQ(BufferCursor().offsetOf(c), 0u);
  BufferCursor source = c;
  source.advance(2);
  BufferCursor copy;
  copy.appendFrom(source, 3);
  copy.recomputeSize();
  EXPECT_EQ(source.position(), 2u);  // the source does not move
  EXPECT_EQ(copy.size(), 3u);
  EXPECT_EQ(copy.segmentCount(), 2u);
  std::vector<uint8_t> out;
  EXPECT_TRUE(copy.copyTo(3, out));
  EXPECT_EQ(out, (std::vector<uint8_t>{3, 4, 5}));
  copy.release();
  EXPECT_EQ(copy.size(), 0u);
  EXPECT_FALSE(copy.hasChain());
}

TEST(BufferCursor, FromSpansSkipsEmptySpans) {
  const uint8_t a[2] = {1, 2};
  EXPECT_EQ(BufferCursor::fromSpans({a, 2}, {nullptr, 5}).segmentCount(), 1u);
  EXPECT_EQ(BufferCursor::fromSpans({a, 0}, {a, 2}).size(), 2u);
  EXPECT_EQ(BufferCursor::fromSpans({a, 1}, {a + 1, 1}).segmentCount(), 2u);
}

// --- The model check --------------------------------------------------------------------

// A flat model of a cursor (or a window) over `flat` from `start`, `size` bytes long.
struct Model {
  const std::vector<uint8_t>* flat;
  uint64_t start, size, position = 0;

  bool advance(int64_t n) {
    if (n == 0) return position != 0 && position != size;
    if (n > 0) {
      const uint64_t left = size - position;
      const bool whole = uint64_t(n) < left;
      position += std::min<uint64_t>(uint64_t(n), left);
      return whole;
    }
    const uint64_t m = uint64_t(-n);
    const bool whole = m < position;
    position -= std::min(m, position);
    return whole;
  }
  bool read(int width, uint64_t& value) {
    if (position >= size) return false;
    const uint64_t n = std::min<uint64_t>(width, size - position);
    uint64_t v = 0;
    for (uint64_t i = 0; i < n; ++i) v = v << 8 | (*flat)[start + position + i];
    value = n == uint64_t(width) ? v : v << (8 * (width - n));
    return true;
  }
};

// Random operations on a cursor and on its model, compared after each one.
void checkAgainstModel(BufferCursor cursor, const std::vector<uint8_t>& flat, uint64_t seed) {
  std::mt19937_64 random(seed);
  Model model{&flat, 0, flat.size()};
  ASSERT_EQ(cursor.size(), flat.size());
  std::vector<std::pair<BufferCursor, Model>> stack;
  for (int step = 0; step < 4000; ++step) {
    const int op = int(random() % 9);
    const int64_t span = int64_t(std::max<uint64_t>(model.size, 1));
    if (op <= 2) {
      const int64_t n = int64_t(random() % uint64_t(span + 20)) - (op == 0 ? span / 2 : 0);
      ASSERT_EQ(cursor.advance(n), model.advance(n)) << "advance " << n;
    } else if (op <= 5) {
      const int width = op == 3 ? 2 : op == 4 ? 4 : 8;
      const int32_t by = int32_t(random() % 12) - 2;
      uint64_t expected = 0x5A5A;
      const bool read = model.read(width, expected);
      uint64_t got = 0x5A5A;
      if (width == 2) {
        uint16_t v = 0x5A5A;
        cursor.readBE16(v, by);
        got = v;
      } else if (width == 4) {
        uint32_t v = 0x5A5A;
        cursor.readBE32(v, by);
        got = v;
      } else {
        cursor.readBE64(got, by);
      }
      ASSERT_EQ(got, expected) << "read " << width << " at " << model.position;
      if (read) model.advance(by);
    } else if (op == 6) {
      // Open a window at the current place and go on inside it.
      const uint64_t limit = random() % uint64_t(span + 50);
      stack.emplace_back(cursor, model);
      cursor = BufferCursor::window(cursor, limit);
      model =
          Model{&flat, model.start + model.position, std::min(limit, model.size - model.position)};
      ASSERT_EQ(cursor.size(), model.size);
    } else if (op == 7 && !stack.empty()) {
      std::tie(cursor, model) = stack.back();
      stack.pop_back();
    } else {
      const BufferSegment s = cursor.peekSpan(random() % 16);
      if (model.position < model.size) {
        ASSERT_NE(s.data, nullptr);
        ASSERT_EQ(*s.data, flat[model.start + model.position]);
      } else {
        ASSERT_EQ(s.data, nullptr);
      }
    }
    ASSERT_EQ(cursor.position(), model.position);
    ASSERT_EQ(cursor.remaining(), model.size - model.position);
  }
}

TEST(BufferCursor, RandomSequencesOverRandomlySplitChainsEqualTheFlatBytes) {
  std::mt19937_64 random(7);
  for (int round = 0; round < 60; ++round) {
    std::vector<uint8_t> flat(1 + random() % 3000);
    for (auto& b : flat) b = uint8_t(random());
    std::vector<std::vector<uint8_t>> pieces;
    for (size_t at = 0; at < flat.size();) {
      const size_t n =
          std::min<size_t>(flat.size() - at, 1 + random() % (round % 3 == 0 ? 3 : 400));
      pieces.emplace_back(flat.begin() + at, flat.begin() + at + n);
      at += n;
    }
    checkAgainstModel(chainOf(pieces), flat, round);  // `pieces` outlives the check
  }
}

TEST(BufferCursor, OriginSegmentsAsTheMessageClientDeliversThem) {
  enginetest::OriginServer origin(enginetest::fixturesRoot());
  ASSERT_TRUE(origin.running());
  int checked = 0;
  for (const char* path : {"/hls/v0_seg1.ts", "/fmp4/seg0.m4s", "/chunked/hls/v2_seg0.ts",
                           "/throttle/100000/packed/seg0.aac"}) {
    const enginetest::FetchResult r = enginetest::fetch(origin.url(path));
    ASSERT_EQ(r.completion, 0) << path;
    ASSERT_EQ(r.status, 200) << path;
    const std::vector<uint8_t> flat = r.body();
    ASSERT_FALSE(flat.empty());
    ASSERT_GT(r.pieces.size(), 1u) << path;  // delivered in more than one piece
    checkAgainstModel(chainOf(r.pieces), flat, uint64_t(checked));
    ++checked;
  }
  // A ranged request: the cursor over its pieces equals the file's bytes at that range.
  const std::vector<uint8_t> whole =
      enginetest::readFile(enginetest::fixturePath("single/index.ts"));
  const enginetest::FetchResult ranged =
      enginetest::fetch(origin.url("/single/index.ts"), 1000, 50999);
  ASSERT_EQ(ranged.status, 206);
  BufferCursor c = chainOf(ranged.pieces);
  std::vector<uint8_t> out;
  EXPECT_TRUE(c.copyTo(50000, out));
  EXPECT_TRUE(std::equal(out.begin(), out.end(), whole.begin() + 1000));
  EXPECT_EQ(checked, 4);
}

}  // namespace
