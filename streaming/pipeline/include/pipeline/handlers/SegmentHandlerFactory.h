#pragma once
// Builds a segment's handler from its format code, with the stream's context of that format
// (made by the first handler that needs it and kept in the stream's list).

#include <cstdint>
#include <memory>
#include <vector>

#include "pipeline/handlers/SegmentHandler.h"

namespace orbel::abr {

// Unknown codes build a transport-stream handler. `trackId` and `form` go to the MP4 handler
// (form 2: the document reads an index). Without a stream context a handler gets a context
// of its own, a fresh copy of the format's default, so the process-wide defaults never
// change and players never share them.
std::shared_ptr<SegmentHandler> makeSegmentHandler(
    int32_t formatCode, const std::shared_ptr<HandlerStreamContext>& stream,
    std::shared_ptr<const std::vector<uint8_t>> initialBytes = nullptr, int32_t trackId = 1,
    int32_t form = 0);

}  // namespace orbel::abr
