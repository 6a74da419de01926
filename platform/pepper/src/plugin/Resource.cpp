#include "platform/pepper/cpp/Resource.h"

#include "platform/pepper/cpp/Module.h"

namespace pp {

namespace {
const PPB_Core_1_0* core() { return Module::Of(&Module::core); }
}  // namespace

Resource::Resource(const Resource& other) : resource_(other.resource_) {
  if (resource_ && core()) core()->AddRefResource(resource_);
}

Resource& Resource::operator=(const Resource& other) {
  if (this == &other) return *this;
  if (other.resource_ && core()) core()->AddRefResource(other.resource_);
  if (resource_ && core()) core()->ReleaseResource(resource_);
  resource_ = other.resource_;
  return *this;
}

Resource::~Resource() {
  if (resource_ && core()) core()->ReleaseResource(resource_);
}

void Resource::PassRefFromConstructor(PP_Resource resource) {
  if (resource_ && core()) core()->ReleaseResource(resource_);
  resource_ = resource;
}

}  // namespace pp
