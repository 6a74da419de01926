#include "server/transfer/CsmApi.h"

#include "csm/csm.h"

namespace varn {

const CsmApi& libraryCsmApi() {
  static const CsmApi api = {CSM_Set_Global_Option, CSM_Init,          CSM_Destroy,
                             CSM_Create_Session,    CSM_Set_Option,    CSM_Get_Option,
                             CSM_Start,             CSM_Suspend_Session, CSM_Resume_Session,
                             CSM_Destroy_Session};
  return api;
}

}  // namespace varn
