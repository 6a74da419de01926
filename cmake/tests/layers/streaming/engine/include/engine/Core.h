#pragma once
// The engine's assembly may include a lower layer, but a media stream's own header is barred.
#include "hls/HlsStream.h"
#include "pipeline/stream/StreamEvents.h"
