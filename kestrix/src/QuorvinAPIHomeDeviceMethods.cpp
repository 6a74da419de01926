// The page methods of home devices and their discovery.

#include "PageMethodGroups.h"

namespace quorvinapi {

void registerHomeDeviceMethods(PageEndpoint& endpoint,
                               const std::shared_ptr<QuorvinAPIFront>& api) {
  registerPageMethods<PageMethodGroup::kHomeDevice>(endpoint, api);
}

}  // namespace quorvinapi
