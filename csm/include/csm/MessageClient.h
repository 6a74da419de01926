#pragma once
// The library side of the message client: channels over module tables. The exported flat
// interface is in csm/cmc.h.

#include "csm/cmc.h"

// A channel over an existing table whose entry module is `entry` (the session's own
// chain); destroying it leaves the modules running. 1 with -1 on memory exhaustion.
int csm_channel_attach(int* channel, const char* entry, int table);
// The channel's module table and the names of its entry and transport modules (the
// transport name is null for a borrowed table). 2 for a bad channel.
int csm_channel_info(int channel, int* table, const char** entry, const char** transport);
// Passes a cancel of any mode (abort, pause, resume) to the entry module.
int csm_channel_cancel(int channel, int message, int mode);
