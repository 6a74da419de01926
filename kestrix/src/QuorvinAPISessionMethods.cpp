// The page methods of the application and its content sessions.

#include "PageMethodGroups.h"

namespace quorvinapi {

void registerSessionMethods(PageEndpoint& endpoint, const std::shared_ptr<QuorvinAPIFront>& api) {
  registerPageMethods<PageMethodGroup::kSession>(endpoint, api);
}

}  // namespace quorvinapi
