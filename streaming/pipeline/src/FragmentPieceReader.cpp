#include "pipeline/FragmentPieceReader.h"

#include <algorithm>

namespace orbel::abr {

void FragmentPieceReader::assign(const std::vector<TransferPiece>& pieces,
                                 std::shared_ptr<HttpTransport> owner) {
  reset();
  owner_ = std::move(owner);
  pieces_ = pieces;
  for (const TransferPiece& piece : pieces_) whole_.appendSegment({piece.data, piece.length});
  reading_ = whole_;
}

void FragmentPieceReader::reset() {
  whole_.release();
  reading_.release();
  whole_ = BufferCursor();
  reading_ = BufferCursor();
  if (owner_ && !pieces_.empty()) {
    owner_->releasePieces(true, 0, pieces_.data(), pieces_.size());
  }
  pieces_.clear();
  owner_.reset();
}

bool FragmentPieceReader::isExhausted() const {
  return pieces_.empty() || reading_.position() == reading_.size();
}

void FragmentPieceReader::trim(uint32_t front, uint32_t back) {
  // More back bytes than remain would wrap the window's length: clamp to what remains.
  const uint64_t remaining = reading_.remaining();
  const uint64_t keep = remaining - std::min<uint64_t>(back, remaining);
  BufferCursor window = BufferCursor::window(reading_, keep);
  window.advance(front);
  reading_ = window;
}

}  // namespace orbel::abr
