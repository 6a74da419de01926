#include "session/MediaStreamBase.h"

#include <utility>

namespace orbel::abr {

MediaStreamBase::MediaStreamBase(void* session, const StreamConfiguration* configuration,
                                 DeliverySink* deliverySink, void* owner, void* consumer,
                                 std::string streamUrl, std::string documentUrl,
                                 MediaStreamCallbacks* callbacks)
    : session_(session),
      configuration_(configuration),
      deliverySink_(deliverySink),
      owner_(owner),
      consumer_(consumer),
      streamUrl_(std::move(streamUrl)),
      documentUrl_(std::move(documentUrl)),
      callbacks_(callbacks) {}

}  // namespace orbel::abr
