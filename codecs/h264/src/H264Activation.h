// Activation of the parameter sets a slice names, and what the decoder judges of a sequence
// there: whether it can decode it at all, and the size of its decoded picture buffer.
#pragma once

#include <cstdint>

#include "H264CoreContext.h"

// Activates the PPS named by the core context's slice header (first step read) and that
// PPS's SPS, and records the geometry of the sequence. 1 when active; 0 when a set is missing
// or the stream is one the decoder does not decode, with the reason in activationStatus. A
// refused slice leaves the active sets as they were.
int32_t h264_activate_parameter_sets(H264CoreContext* core);

// kH264StatusOk when the decoder reconstructs slices of `sliceType` under `sps`, else why not.
H264Status h264_check_support(const H264Sps* sps, int32_t sliceType);

// Frames of the decoded picture buffer of a sequence (ITU-T H.264 A.3.1 and E.2.1): MaxDpbMbs
// of its level over its frame size, 1 to 16; max_dec_frame_buffering when the VUI gives it;
// 0 for the intra profiles of constraint_set3_flag; at least max_num_ref_frames.
int32_t h264_dpb_size(const H264Sps* sps);
