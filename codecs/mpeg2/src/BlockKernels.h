// The members of the block tables (clear, inverse DCT, put, add) by level.
#pragma once

#include <cstdint>

void mpv_clear_block_plain(int16_t* block);
void mpv_clear_block_mmx(int16_t* block);
void mpv_clear_block_mmxext(int16_t* block);
void mpv_clear_block_sse2(int16_t* block);

void mpv_idct_plain(int16_t* block);
void mpv_idct_mmx(int16_t* block);
void mpv_idct_mmxext(int16_t* block);
void mpv_idct_3dnow(int16_t* block);
void mpv_idct_sse2(int16_t* block);

void mpv_put_block_plain(const int16_t* block, uint8_t* destination, int32_t stride);
void mpv_put_block_mmx(const int16_t* block, uint8_t* destination, int32_t stride);
void mpv_put_block_sse2(const int16_t* block, uint8_t* destination, int32_t stride);

void mpv_add_block_plain(const int16_t* block, uint8_t* destination, int32_t stride);
void mpv_add_block_mmx(const int16_t* block, uint8_t* destination, int32_t stride);
void mpv_add_block_sse2(const int16_t* block, uint8_t* destination, int32_t stride);
