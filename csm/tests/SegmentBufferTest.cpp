// The live segment buffer: sizing by bitrate, cuts at clock references, closes, chaining.

#include "csm/SegmentBuffer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

struct Buffer {
  csm_segbuf* b = nullptr;
  Buffer(int32_t target, uint32_t unit, int32_t first = 0) {
    EXPECT_EQ(csm_segbuf_create(&b, target, unit, first), 0);
  }
  ~Buffer() { csm_segbuf_free(b); }
  int32_t count() {
    int32_t c = -1;
    csm_segbuf_count(b, &c);
    return c;
  }
  size_t size_of(int32_t sequence) {
    csm_segnode* n = nullptr;
    if (csm_segbuf_find(b, sequence, &n) != 0) return 0;
    const uint8_t* d;
    size_t s;
    csm_segnode_data(n, &d, &s);
    return s;
  }
};

// A transport packet, with a clock reference when pcr is non-zero.
std::vector<uint8_t> packet(uint64_t pcr, bool discontinuity = false) {
  std::vector<uint8_t> p(188, 0xFF);
  p[0] = 0x47;
  p[3] = pcr || discontinuity ? 0x30 : 0x10;
  if (pcr || discontinuity) {
    p[4] = 7;
    p[5] = uint8_t((pcr ? 0x10 : 0) | (discontinuity ? 0x80 : 0));
    uint64_t base = pcr / 300, ext = pcr % 300;
    p[6] = uint8_t(base >> 25);
    p[7] = uint8_t(base >> 17);
    p[8] = uint8_t(base >> 9);
    p[9] = uint8_t(base >> 1);
    p[10] = uint8_t((base & 1) << 7 | 0x7E | (ext >> 8));
    p[11] = uint8_t(ext);
  }
  return p;
}

void add(std::vector<uint8_t>& to, const std::vector<uint8_t>& p) {
  to.insert(to.end(), p.begin(), p.end());
}

}  // namespace

TEST(SegmentBuffer, SizesSegmentsByBitrate) {
  struct Case {
    uint64_t bitrate;
    int32_t target;
    uint32_t unit;
    uint64_t size;
  };
  for (const Case& c : std::vector<Case>{{4000000, 1000, 752, 500080},
                                         {100000, 1000, 188, 12596},
                                         {1000, 1000, 188, 376},  // below the unit: twice it
                                         {1000, 1000, 0, 376}}) {
    Buffer buf(c.target, c.unit);
    std::vector<uint8_t> one(1);
    ASSERT_EQ(csm_segbuf_append_by_rate(buf.b, one.data(), 1, c.bitrate), 0);
    EXPECT_EQ(csm_segbuf_segment_size(buf.b), c.size) << c.bitrate;
  }
  Buffer buf(1000, 188);
  std::vector<uint8_t> data(12596 * 2 + 100, 1);
  ASSERT_EQ(csm_segbuf_append_by_rate(buf.b, data.data(), data.size(), 100000), 0);
  EXPECT_EQ(buf.count(), 2);
  EXPECT_EQ(buf.size_of(0), 12596u);
  csm_segnode* n = nullptr;
  ASSERT_EQ(csm_segbuf_find(buf.b, 1, &n), 0);
  int32_t ms = 0;
  csm_segnode_duration(n, &ms);
  EXPECT_EQ(ms, 12596 * 8000 / 100000);
}

TEST(SegmentBuffer, BitrateZeroIsRefusedNotDividedBy) {
  Buffer buf(1000, 188);
  std::vector<uint8_t> data(100, 1);
  EXPECT_EQ(csm_segbuf_append_by_rate(buf.b, data.data(), data.size(), 0), 1);
  EXPECT_EQ(buf.count(), 0);
}

TEST(SegmentBuffer, CutsAtClockReferences) {
  Buffer buf(1000, 188);
  std::vector<uint8_t> ts;
  add(ts, packet(27000000));
  add(ts, packet(0));
  add(ts, packet(0));
  add(ts, packet(2 * 27000000ULL));  // 1000 ms after the first: the target is reached
  add(ts, packet(0));
  ASSERT_EQ(csm_segbuf_append_by_clock(buf.b, ts.data(), ts.size()), 0);
  ASSERT_EQ(buf.count(), 1);
  csm_segnode* n = nullptr;
  ASSERT_EQ(csm_segbuf_oldest(buf.b, &n), 0);
  int32_t ms = 0;
  csm_segnode_duration(n, &ms);
  EXPECT_EQ(ms, 1000);
  EXPECT_EQ(buf.size_of(0), 4 * 188u);

  // Across the wrap of the clock a small positive duration.
  Buffer wrap(1000, 188);
  std::vector<uint8_t> w;
  uint64_t top = (600ULL << 32) - 27000;  // 1 ms before the wrap
  add(w, packet(top));
  add(w, packet(26000000));  // 1 + 962 ms
  add(w, packet(0));
  ASSERT_EQ(csm_segbuf_append_by_clock(wrap.b, w.data(), w.size()), 0);
  ASSERT_EQ(csm_segbuf_append_whole(wrap.b, nullptr, 0), 0);  // closes the current node
  ASSERT_EQ(csm_segbuf_find(wrap.b, 0, &n), 0);
  csm_segnode_duration(n, &ms);
  EXPECT_EQ(ms, 963);
}

TEST(SegmentBuffer, ClockAppendStopsAtALostSyncAndShortPackets) {
  Buffer buf(1000, 188);
  std::vector<uint8_t> ts = packet(0);
  auto bad = packet(0);
  bad[0] = 0x00;
  add(ts, bad);
  EXPECT_EQ(csm_segbuf_append_by_clock(buf.b, ts.data(), ts.size()), 1);
  EXPECT_EQ(csm_segbuf_flush(buf.b), 0);  // the one good packet became a segment, now freed
  std::vector<uint8_t> partial(100, 0x47);
  EXPECT_EQ(csm_segbuf_append_by_clock(buf.b, partial.data(), partial.size()), 1);
}

TEST(SegmentBuffer, ClosesByTypeAndChains) {
  Buffer buf(1000, 188, 5);
  uint8_t sixteen[16];
  for (int i = 0; i < 16; ++i) sixteen[i] = uint8_t(0xA0 + i);
  EXPECT_EQ(csm_segbuf_close(buf.b, CSM_SEGBUF_CLOSE_PREFIX, sixteen), 0);  // empty: unchanged
  EXPECT_EQ(buf.count(), 0);
  EXPECT_EQ(csm_segbuf_close(buf.b, 3, nullptr), 1);

  // A node shorter than the 736-byte prefix gives what it has.
  std::vector<uint8_t> small(100, 7);
  ASSERT_EQ(csm_segbuf_append_by_rate(buf.b, small.data(), small.size(), 1000000), 0);
  ASSERT_EQ(csm_segbuf_close(buf.b, CSM_SEGBUF_CLOSE_PREFIX, sixteen), 0);
  std::vector<uint8_t> big(1000, 9);
  ASSERT_EQ(csm_segbuf_append_by_rate(buf.b, big.data(), big.size(), 1000000), 0);
  ASSERT_EQ(csm_segbuf_close(buf.b, CSM_SEGBUF_CLOSE_MARK_IV, sixteen), 0);
  EXPECT_EQ(buf.size_of(5), 100u);
  EXPECT_EQ(buf.size_of(6), 100u + 16 + 1000);
  csm_segnode* n = nullptr;
  ASSERT_EQ(csm_segbuf_find(buf.b, 6, &n), 0);
  const uint8_t* d;
  size_t s;
  csm_segnode_data(n, &d, &s);
  EXPECT_EQ(std::memcmp(d + 100, sixteen, 16), 0);
  int32_t last = 0;
  EXPECT_EQ(csm_segbuf_last_complete(buf.b, &last), 0);
  EXPECT_EQ(last, 6);

  // Chaining from a node shorter than 16 bytes takes no tail it does not have.
  Buffer chain(1000, 188);
  csm_segbuf_set_chaining(chain.b, 1);
  std::vector<uint8_t> tiny(8, 3);
  ASSERT_EQ(csm_segbuf_append_whole(chain.b, tiny.data(), tiny.size()), 0);
  ASSERT_EQ(csm_segbuf_append_by_rate(chain.b, big.data(), 752, 1000), 0);  // 376-byte segments
  EXPECT_EQ(chain.count(), 3);

  // Flushing leaves one empty node one above the newest number.
  ASSERT_EQ(csm_segbuf_flush(buf.b), 0);
  EXPECT_EQ(buf.count(), 0);
  EXPECT_EQ(csm_segbuf_last_complete(buf.b, &last), 1);
  EXPECT_EQ(last, -1);
  ASSERT_EQ(csm_segbuf_append_whole(buf.b, tiny.data(), tiny.size()), 0);
  EXPECT_EQ(buf.size_of(7), 8u);
}

TEST(SegmentBuffer, RemovesOnlyReachableCompleteNodes) {
  Buffer buf(1000, 188);
  std::vector<uint8_t> d(10, 1);
  for (int i = 0; i < 3; ++i) ASSERT_EQ(csm_segbuf_append_whole(buf.b, d.data(), d.size()), 0);
  csm_segnode* middle = nullptr;
  ASSERT_EQ(csm_segbuf_find(buf.b, 1, &middle), 0);
  EXPECT_EQ(csm_segbuf_remove(buf.b, middle), 0);
  EXPECT_EQ(buf.count(), 2);
  EXPECT_EQ(csm_segbuf_find(buf.b, 1, &middle), 1);
  csm_segnode* oldest = nullptr;
  ASSERT_EQ(csm_segbuf_oldest(buf.b, &oldest), 0);
  int32_t seq = -1;
  csm_segnode_sequence(oldest, &seq);
  EXPECT_EQ(seq, 0);
}

// The same buffer as the modules' segment store: one-second segments cut by the clock
// references of a stream with a reference every 100 ms, numbered on from the number given.
TEST(SegmentStore, CutsOneSecondSegmentsAndFindsThemByNumber) {
  csm_segment_store* store = nullptr;
  ASSERT_EQ(csm_segment_store_create(&store, 1000, 0, 0), 0);
  ASSERT_EQ(csm_segment_store_set_next_number(store, 7), 0);
  std::vector<uint8_t> ts;
  // 3.5 s: a clock packet and two payload packets per 100 ms.
  for (int i = 0; i <= 35; ++i) {
    add(ts, packet(27000000ULL + uint64_t(i) * 2700000));
    add(ts, packet(0));
    add(ts, packet(0));
  }
  ASSERT_EQ(csm_segment_store_append(store, ts.data(), ts.size()), 0);
  int32_t count = 0;
  ASSERT_EQ(csm_segment_store_count(store, &count), 0);
  EXPECT_EQ(count, 3);
  int32_t last = 0;
  ASSERT_EQ(csm_segment_store_last_number(store, &last), 0);
  EXPECT_EQ(last, 9);
  csm_segment* first = nullptr;
  ASSERT_EQ(csm_segment_store_first(store, &first), 0);
  int32_t number = 0;
  ASSERT_EQ(csm_segment_number(first, &number), 0);
  EXPECT_EQ(number, 7);
  for (int32_t n = 7; n <= 9; ++n) {
    csm_segment* s = nullptr;
    ASSERT_EQ(csm_segment_store_find(store, n, &s), 0) << n;
    const uint8_t* bytes = nullptr;
    size_t length = 0;
    ASSERT_EQ(csm_segment_bytes(s, &bytes, &length), 0);
    // Ten clock intervals of three packets each (each ends with its clock packet); the first
    // segment also has the first clock packet, which opens the first interval.
    EXPECT_EQ(length, (n == 7 ? 31u : 30u) * 188) << n;
    EXPECT_EQ(bytes[0], 0x47);
  }
  csm_segment* missing = nullptr;
  EXPECT_EQ(csm_segment_store_find(store, 10, &missing), 1);

  // Served segments go; a segment of its own and a close by mode 1.
  csm_segment* eight = nullptr;
  ASSERT_EQ(csm_segment_store_find(store, 8, &eight), 0);
  ASSERT_EQ(csm_segment_store_remove(store, eight), 0);
  csm_segment_store_count(store, &count);
  EXPECT_EQ(count, 2);
  ASSERT_EQ(csm_segment_store_close(store, 1, nullptr), 0);  // the 0.5 s being filled: segment 10
  const std::vector<uint8_t> null = packet(0);
  ASSERT_EQ(csm_segment_store_append_segment(store, null.data(), null.size()), 0);  // 11
  ASSERT_EQ(csm_segment_store_last_number(store, &last), 0);
  EXPECT_EQ(last, 11);
  csm_segment* own = nullptr;
  ASSERT_EQ(csm_segment_store_find(store, 11, &own), 0);
  const uint8_t* bytes = nullptr;
  size_t length = 0;
  csm_segment_bytes(own, &bytes, &length);
  EXPECT_EQ(length, 188u);

  // A lost sync byte ends the append with 1; cleared, the store numbers on.
  std::vector<uint8_t> bad = packet(0);
  bad[0] = 0x12;
  EXPECT_EQ(csm_segment_store_append(store, bad.data(), bad.size()), 1);
  ASSERT_EQ(csm_segment_store_clear(store), 0);
  EXPECT_EQ(csm_segment_store_count(store, &count), 0);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(csm_segment_store_last_number(store, &last), 1);
  EXPECT_EQ(last, -1);
  EXPECT_EQ(csm_segment_store_first(store, &first), 1);
  EXPECT_EQ(csm_segment_store_free(store), 0);
}

TEST(SegmentStore, NullArgumentsAnswerOne) {
  EXPECT_EQ(csm_segment_store_create(nullptr, 1000, 188, 0), 1);
  EXPECT_EQ(csm_segment_store_free(nullptr), 1);
  EXPECT_EQ(csm_segment_store_clear(nullptr), 1);
  EXPECT_EQ(csm_segment_store_append(nullptr, nullptr, 0), 1);
  int32_t out = 0;
  EXPECT_EQ(csm_segment_store_count(nullptr, &out), 1);
  EXPECT_EQ(csm_segment_bytes(nullptr, nullptr, nullptr), 1);
  EXPECT_EQ(csm_segment_number(nullptr, &out), 1);
}
