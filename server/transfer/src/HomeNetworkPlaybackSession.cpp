#include "server/transfer/HomeNetworkPlaybackSession.h"

namespace varn {

HomeNetworkPlaybackSessionImpl::HomeNetworkPlaybackSessionImpl(Form form, Asset asset,
                                                               uint32_t sessionNumber,
                                                               std::string name,
                                                               const CsmApi& api)
    : PlmXferSessionImpl(std::move(asset), sessionNumber, std::move(name), 0,
                         form == Form::kLinear ? 0 : 1, api) {}

HomeNetworkPlaybackSessionImpl::~HomeNetworkPlaybackSessionImpl() { releaseLibrarySession(); }

}  // namespace varn
