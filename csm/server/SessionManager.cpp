// The session manager engine.

#include "csm/SessionManager.h"

csm_manager_notice csm_manager_generator_notice(int event, uint32_t kind) {
  bool detail = kind >= CSM_KIND_DETAIL_EVENTS;
  switch (event) {
    case 100: return {0, 7};
    case 101: return {0, 9};
    case 102: return {0, 10};
    case 103: return {0, 16};
    case 105: return {0, 24};
    case 106: return detail ? csm_manager_notice{3, 4} : csm_manager_notice{0, 17};
    case 107: return detail ? csm_manager_notice{3, 1} : csm_manager_notice{0, 18};
    case 108:
    case 109:
    case 115:
    case 116: return {0, -1};
    case 111: return {0, 23};
    case 112: return {0, 20};
    case 113: return detail ? csm_manager_notice{3, 3} : csm_manager_notice{0, 18};
    case 114: return detail ? csm_manager_notice{3, 0} : csm_manager_notice{0, 18};
    default: return {0, 1};
  }
}

// Not built yet: sessions with option 0 = 1 or 2 do not start.
const csm_engine_ops* csm_manager_engine_ops() { return nullptr; }
