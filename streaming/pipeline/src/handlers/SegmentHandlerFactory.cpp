#include "pipeline/handlers/SegmentHandlerFactory.h"

#include "pipeline/handlers/ElementarySegmentHandler.h"
#include "pipeline/handlers/Mp4SegmentHandler.h"
#include "pipeline/handlers/TsSegmentHandler.h"
#include "pipeline/handlers/WebVttSegmentHandler.h"

namespace orbel::abr {

namespace {

// The stream's context of the format, made and kept by the first handler that needs it.
template <typename Context>
std::shared_ptr<Context> contextOf(const std::shared_ptr<HandlerStreamContext>& stream,
                                   SegmentFormat format) {
  if (!stream) return std::make_shared<Context>();
  if (auto found = std::dynamic_pointer_cast<Context>(stream->contextFor(format))) return found;
  auto made = std::make_shared<Context>();
  stream->addContext(made);
  return made;
}

}  // namespace

std::shared_ptr<SegmentHandler> makeSegmentHandler(
    int32_t formatCode, const std::shared_ptr<HandlerStreamContext>& stream,
    std::shared_ptr<const std::vector<uint8_t>> initialBytes, int32_t trackId, int32_t form) {
  switch (static_cast<SegmentFormat>(formatCode)) {
    case SegmentFormat::kFragmentedMp4:
      return std::make_shared<Mp4SegmentHandler>(
          stream, contextOf<Mp4Context>(stream, SegmentFormat::kFragmentedMp4),
          std::move(initialBytes), trackId, form);
    case SegmentFormat::kWebVtt:
      return std::make_shared<WebVttSegmentHandler>(stream, std::move(initialBytes));
    case SegmentFormat::kTimestampedElementary:
      return std::make_shared<ElementarySegmentHandler>(stream);
    default:
      return std::make_shared<TsSegmentHandler>(
          stream, contextOf<ProgramTable>(stream, SegmentFormat::kTransportStream),
          std::move(initialBytes));
  }
}

}  // namespace orbel::abr
