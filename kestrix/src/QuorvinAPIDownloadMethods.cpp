// The page methods of downloads and stored assets.

#include "PageMethodGroups.h"

namespace quorvinapi {

void registerDownloadMethods(PageEndpoint& endpoint, const std::shared_ptr<QuorvinAPIFront>& api) {
  registerPageMethods<PageMethodGroup::kDownloads>(endpoint, api);
}

}  // namespace quorvinapi
