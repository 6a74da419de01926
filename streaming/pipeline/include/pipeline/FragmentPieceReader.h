#pragma once
// A downloaded fragment's body pieces read as one byte stream without copying them, consumed
// from both ends, and handed back to the transfer layer that owns them when the reader is
// done.

#include <cstdint>
#include <memory>
#include <vector>

#include "base/BufferCursor.h"
#include "session/HttpTransport.h"

namespace orbel::abr {

class FragmentPieceReader {
 public:
  FragmentPieceReader() = default;
  ~FragmentPieceReader() { reset(); }
  FragmentPieceReader(const FragmentPieceReader&) = delete;
  FragmentPieceReader& operator=(const FragmentPieceReader&) = delete;

  // reset, then lays both cursors over the pieces, which `owner` takes back at the next reset.
  void assign(const std::vector<TransferPiece>& pieces, std::shared_ptr<HttpTransport> owner);
  // Drops both cursors and gives the pieces back to their owner (once; none without one).
  void reset();
  bool isExhausted() const;
  // Leaves `front` bytes at the start and `back` at the end of what is still unread out of
  // reading; counts beyond what remains are clamped to it.
  void trim(uint32_t front, uint32_t back);

  const BufferCursor& whole() const { return whole_; }
  BufferCursor& reading() { return reading_; }
  const BufferCursor& reading() const { return reading_; }
  const std::vector<TransferPiece>& pieces() const { return pieces_; }

 private:
  std::shared_ptr<HttpTransport> owner_;
  std::vector<TransferPiece> pieces_;
  BufferCursor whole_;
  BufferCursor reading_;
};

}  // namespace orbel::abr
