#include "SbrDecoder.h"

namespace sentrava::aac {

bool sbr_available() { return false; }
SbrDecoder* sbr_create(int, int) { return nullptr; }
int sbr_process_frame(SbrDecoder*, const SbrPayload*, float*, int*, int) { return 13; }
void sbr_free(SbrDecoder*) {}

}  // namespace sentrava::aac
