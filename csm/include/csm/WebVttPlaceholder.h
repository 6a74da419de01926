#pragma once
// The WebVTT placeholder module (type 18): the subtitle branch of the content router. It
// fetches a subtitle document through the next module and, when the request asks for the
// conversion, answers the player with a WebVTT document of the same length (the document's
// timestamp map, one empty cue of one millisecond at its first start time, comment padding),
// while the whole document goes to the session's document callback at the end. A document
// that is WebVTT itself takes its map from its header block (none: the header names none
// either, cue times being the presentation's) and its start from its first cue; one without
// cues gets the header alone.

#include "csm/Modules.h"
#include "csm/ParamList.h"

#include <cstddef>

const csm_module_ops* csm_webvtt_placeholder_ops();
inline constexpr const char* CSM_WEBVTT_PLACEHOLDER_NAME = "webvtt";

enum csm_webvtt_option {
  CSM_WEBVTT_NEXT_MODULE = 8,
  CSM_WEBVTT_DOCUMENT_CALLBACK = 9,  // csm_webvtt_document_fn
  CSM_WEBVTT_DOCUMENT_USER = 10,
};
// (code 1, the track text or null, the document, its length, user value).
using csm_webvtt_document_fn = void (*)(int code, const char* track, const char* document,
                                        size_t length, void* user);

// The conversion happens when this parameter holds this word; the track parameter's value
// goes to the document callback.
inline constexpr const char* CSM_WEBVTT_CONVERSION_PARAM = csm_param_names::kSubtitleFormat;
inline constexpr const char* CSM_WEBVTT_CONVERSION_WORD = "webvtt";
inline constexpr const char* CSM_WEBVTT_TRACK_PARAM = csm_param_names::kKind;
inline constexpr const char* CSM_WEBVTT_MEDIA_TYPE_HEADER = "Content-Type";
