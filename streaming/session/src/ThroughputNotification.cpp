#include "session/ThroughputNotification.h"

#include <algorithm>
#include <limits>

namespace orbel::abr {

ThroughputNotification::ThroughputNotification(std::shared_ptr<SegmentStream> stream,
                                               int64_t throughput, bool initial)
    : StreamOperation(std::move(stream), StreamOperationKind::kMessage, 1),
      downloadBitrate(static_cast<int32_t>(
          std::clamp<int64_t>(throughput, 0, std::numeric_limits<int32_t>::max()))),
      throughput_(throughput),
      initial_(initial) {}

}  // namespace orbel::abr
