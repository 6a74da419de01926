#include "platform/IntegrityLabel.h"

namespace sentrava::platform {

bool setLowIntegrityLabel(const void* object, SecuredObjectType type) {
  return object != nullptr && type == SecuredObjectType::kernelObject;
}

}  // namespace sentrava::platform
