// The page methods of players.

#include "PageMethodGroups.h"

namespace quorvinapi {

void registerPlayerMethods(PageEndpoint& endpoint, const std::shared_ptr<QuorvinAPIFront>& api) {
  registerPageMethods<PageMethodGroup::kPlayer>(endpoint, api);
}

}  // namespace quorvinapi
