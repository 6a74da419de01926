#include "pipeline/handlers/SegmentHandler.h"

namespace orbel::abr {

std::shared_ptr<SegmentContext> HandlerStreamContext::contextFor(SegmentFormat format) const {
  for (const auto& context : contexts_) {
    if (context && context->formatCode() == format) return context;
  }
  return nullptr;
}

}  // namespace orbel::abr
