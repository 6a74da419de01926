// Frame stores a decoder lends to a reader (the element's outgoing buffers): a shared block
// whose last reference frees it, a picture lent out of one, and a limit on how many pictures
// of one decoder are out at once.
//
// The decoder keeps one reference of each of its blocks. Lending a picture takes one more, which
// the reader gives back from any thread when it lets go. Before the decoder writes a block
// again it asks `tspBlockLent`: a lent block is left to its readers (dropped, to be freed by the
// last of them) and the decoder takes a fresh one, so a picture out on loan is never overwritten
// and the decoder never waits for a reader. Every function may be called from any thread.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

// A block of at least `size` bytes at a multiple of `alignment` (0 counts as 1) with one
// reference, not cleared; null when memory runs out. `fromShelf`, when given, tells whether
// the block is one released earlier (holding what its last holder wrote) rather than new.
void* tspSharedBlockAlloc(size_t size, size_t alignment, bool* fromShelf = nullptr);
void tspSharedBlockRetain(void* block);
// Gives back one reference. Null is ignored. The last puts the block on a shelf of four, from
// which the next request of the same size and alignment takes it (the oldest block on a full
// shelf is freed), so a decoder that replaces a lent block gets its reader's block back. The
// shelf lasts only while blocks are in use: the last reference of the last block in use (the
// last decoder gone and its readers with it) frees that block and empties the shelf.
void tspSharedBlockRelease(void* block);
// Frees the blocks on the shelf (the host's `TspOs::shutdown` does it too).
void tspSharedBlocksEmptyShelf();
// How many blocks wait on the shelf.
int32_t tspSharedBlocksShelved();
// True when a reference besides the caller's own is out.
bool tspBlockLent(const void* block);

// How many pictures of one decoder may be out on loan at once.
class TspLendLimit {
 public:
  explicit TspLendLimit(int32_t most) : most_(most) {}
  // One more out; false (nothing taken) when `most` are out already.
  bool take();
  void giveBack();
  int32_t out() const { return out_.load(std::memory_order_acquire); }
  int32_t most() const { return most_; }

 private:
  const int32_t most_;
  std::atomic<int32_t> out_{0};
};

// A 4:2:0 picture lent out of a decoder's frame store: the planes in I420 order (luma, Cb,
// Cr) inside the span [start, start + bytes), which the loan keeps alive with one reference of
// `block`. A loan with a null block lends nothing. A loan is moved, never copied, and given
// back when it ends (or by `tspGiveBack`).
struct TspLentPicture {
  TspLentPicture() = default;
  TspLentPicture(const TspLentPicture&) = delete;
  TspLentPicture& operator=(const TspLentPicture&) = delete;
  TspLentPicture(TspLentPicture&& other) noexcept { *this = std::move(other); }
  TspLentPicture& operator=(TspLentPicture&& other) noexcept;  // gives back its own loan first
  ~TspLentPicture();

  void* block = nullptr;
  std::shared_ptr<TspLendLimit> limit;  // given back with the loan, when set
  const uint8_t* start = nullptr;
  size_t bytes = 0;
  const uint8_t* plane[3] = {nullptr, nullptr, nullptr};
  int32_t stride[3] = {0, 0, 0};
  int32_t width = 0;
  int32_t height = 0;
};

// Ends a loan: its block reference and its place under the limit are given back and the
// record is emptied. Nothing for an empty loan.
void tspGiveBack(TspLentPicture& loan);
