#include "pipeline/mp4/SampleSpans.h"

namespace orbel::abr {

void collectSampleSpans(const BufferCursor& cursor, std::vector<ByteSpan>& spans) {
  BufferCursor at = cursor;
  while (at.remaining() > 0) {
    const BufferSegment piece = at.peekSpan(0);
    if (piece.data == nullptr || piece.length == 0) break;
    spans.push_back({piece.data, static_cast<uint32_t>(piece.length)});
    at.advance(static_cast<int64_t>(piece.length));
  }
}

}  // namespace orbel::abr
