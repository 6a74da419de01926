#pragma once
// Every API operation bound to a JSON-RPC method, answering the generic failure status
// (3, 16, 1049076). The layers of the API implementation override the operations whose
// services exist; what stays here has no service in the server yet.

#include "kestrix/ApiSignatures.h"
#include "kestrix/ApiStatuses.h"

namespace quorvinapi {

class ApiMethodDefaults {
 public:
  virtual ~ApiMethodDefaults() = default;

#define PAGE_METHOD(name, member, Params, Result, how) \
  virtual Result member(SV_API_PARAMETERS_##how(Params)) { return unavailableResult<Result>(); }
#define OVERLAY_METHOD PAGE_METHOD
#include "api/ApiMethods.def"
#undef PAGE_METHOD
#undef OVERLAY_METHOD
};

}  // namespace quorvinapi
