// The block tables, indexed by the levels of mpv_kernel_levels_for.
#include "BlockKernels.h"
#include "mpeg2/Mpeg2Kernels.h"

const MpvBlockKernel mpv_clear_table[kMpvClearLevels] = {
    &mpv_clear_block_plain, &mpv_clear_block_mmx, &mpv_clear_block_mmxext, &mpv_clear_block_sse2};
const MpvBlockKernel mpv_idct_table[kMpvIdctLevels] = {
    &mpv_idct_plain, &mpv_idct_mmx, &mpv_idct_mmxext, &mpv_idct_3dnow, &mpv_idct_sse2};
const MpvStoreKernel mpv_put_table[kMpvBlockLevels] = {&mpv_put_block_plain, &mpv_put_block_mmx,
                                                       &mpv_put_block_sse2};
const MpvStoreKernel mpv_add_table[kMpvBlockLevels] = {&mpv_add_block_plain, &mpv_add_block_mmx,
                                                       &mpv_add_block_sse2};
