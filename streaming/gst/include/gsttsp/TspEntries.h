/* What the player links to reach the streaming element "TSP" beyond its properties: the five
 * entries and the finished word, attached to each element instance with g_object_set_data
 * under TSP_ENTRY_TABLE_KEY, the caption media type of the pad "src3", and the overlay
 * request callback. Plain C; no GStreamer header is needed. */
#ifndef SENTRAVA_GSTTSP_TSPENTRIES_H
#define SENTRAVA_GSTTSP_TSPENTRIES_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

struct _GstElement;

#define TSP_ENTRY_TABLE_KEY "tsp-entry-table"
#define TSP_CAPTION_MEDIA_TYPE "application/x-sentrava-cc"

/* The codes of the property "colorspace_output": the layout of the pictures on the video pad
 * ("video/x-raw" formats YUY2, I420 and BGRx). Any other code gives I420 pictures. */
enum TspColourFormat {
  TSP_COLOUR_YUY2 = 2, /* packed 4:2:2, 16 bits a pixel */
  TSP_COLOUR_I420 = 3, /* planar 4:2:0, 12 bits a pixel */
  TSP_COLOUR_BGRX = 6  /* 32 bits a pixel, blue first */
};

/* The property "duration_status", 0 to 3, as the engine reports it: none before an engine
 * reports a duration; at the highest value the element answers position queries itself. */
enum TspDurationStatus { TSP_DURATION_STATUS_NONE = 0, TSP_DURATION_STATUS_ELEMENT_POSITION = 3 };

typedef struct TspEntryTable {
  /* 1 when 0 <= target <= duration (nanoseconds; the position is not used), else 0. */
  int (*seekAllowed)(struct _GstElement* element, int64_t duration, int64_t target,
                     int64_t position);
  /* 1 when the element, in NULL or READY, accepted the address. */
  int (*setUrl)(struct _GstElement* element, const char* url);
  /* The pads stop delivering. */
  void (*halt)(struct _GstElement* element);
  /* Pauses the audio pad's task when it runs. */
  void (*pauseAudioTask)(struct _GstElement* element);
  /* Non-zero: every pad sends end-of-stream and the element gives up the decoder slot. */
  void (*setEndOfStream)(struct _GstElement* element, int flag);
  /* The finished word: 1 once the video pad delivered the end of the stream. */
  volatile int32_t* eosSeen;
} TspEntryTable;

/* The overlay request: kind 1 draws (level, then the PNG when bytes are given), kind 2
 * clears. Width, height and the other words are not used. Always returns 0. */
int gst_tsp_overlay_request(int kind, int unused1, const uint8_t* png, uint32_t count, int width,
                            int height, int unused2, int level, int unused3, int unused4,
                            void* element);

#ifdef __cplusplus
}
#endif

#endif
