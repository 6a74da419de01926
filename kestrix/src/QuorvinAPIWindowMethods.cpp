// The page methods of the attached window and the overlay page.

#include "PageMethodGroups.h"

namespace quorvinapi {

void registerWindowMethods(PageEndpoint& endpoint, const std::shared_ptr<QuorvinAPIFront>& api) {
  registerPageMethods<PageMethodGroup::kWindow>(endpoint, api);
}

}  // namespace quorvinapi
