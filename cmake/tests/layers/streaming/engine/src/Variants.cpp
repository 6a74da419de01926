// The engine's assembly may include a lower layer's header, but not a manifest format's reader:
// a presentation's variants come to it as stream events.
#include "parsers/hls/HlsManifest.h"
#include "parsers/MillisecondClock.h"
