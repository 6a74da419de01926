#pragma once
// The engine's name for the one bit layout of transport packets and PES headers, which lives
// with the transport-stream processor (tsp/TsFields.h) that the engine links.

#include "tsp/TsFields.h"

namespace orbel::abr {
namespace tsfields = ::orbel::tsp::tsfields;
}  // namespace orbel::abr
