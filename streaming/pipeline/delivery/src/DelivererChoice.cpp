#include "delivery/SampleDeliverer.h"
#include "delivery/TrackDeliverer.h"
#include "delivery/TsDeliverer.h"

namespace orbel::abr {

std::unique_ptr<DeliveryThread> makeDeliverer(const DelivererContext& context,
                                              const HostCallbackTable& table,
                                              const SessionParameters& parameters,
                                              PositionSource* positionSource) {
  switch (chooseDeliverer(table, parameters.sessionMode)) {
    case DelivererKind::kTrack:
      return std::make_unique<TrackDeliverer>(context, table, parameters, positionSource);
    case DelivererKind::kSample:
      return std::make_unique<SampleDeliverer>(context, table.sampleMode);
    case DelivererKind::kTransportStream:
      return std::make_unique<TsDeliverer>(context, parameters.startDelayMs,
                                           parameters.startOffsetMs, parameters.rawChunkParameter);
    case DelivererKind::kNone:
      break;
  }
  return nullptr;
}

}  // namespace orbel::abr
