#pragma once
// A host resource held by one reference for the life of the object (0: none).

#include "platform/pepper/Types.h"

namespace pp {

class Resource {
 public:
  Resource() = default;
  Resource(const Resource& other);
  Resource& operator=(const Resource& other);
  virtual ~Resource();

  bool is_null() const { return resource_ == 0; }
  PP_Resource pp_resource() const { return resource_; }

 protected:
  // Takes over a reference the host handed out (a resource just created).
  void PassRefFromConstructor(PP_Resource resource);

 private:
  PP_Resource resource_ = 0;
};

}  // namespace pp
