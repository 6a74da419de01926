#pragma once
// Playback of a set-top box's linear or on-demand programme through the local streaming
// server (engine 0): the player reads the session's published local URL.

#include "server/transfer/PlmXferSession.h"

namespace varn {

class HomeNetworkPlaybackSessionImpl : public PlmXferSessionImpl {
 public:
  enum class Form { kLinear, kOnDemand };  // transfer kind 0 and 1
  HomeNetworkPlaybackSessionImpl(Form form, Asset asset, uint32_t sessionNumber, std::string name,
                                 const CsmApi& api = libraryCsmApi());
  ~HomeNetworkPlaybackSessionImpl() override;
};

}  // namespace varn
