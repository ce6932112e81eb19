/* tavik.h as a C compiler reads it (compiled as C99 and as C11 with
 * -Wall -Wextra -pedantic -Werror): the records, enums and callback types of
 * the C++ header, with their layout checks, and the tvk_ functions of
 * tavik_c.h, which it brings in for C. */
#include "tavik.h"

size_t TvkHeaderCheckRecordSizes(void) {
  return sizeof(TVK_FRAME_INFO) + sizeof(TVK_UPGRADE_SEND_INFO) + sizeof(TVK_UPGRADE_RECEIVE_INFO) +
         sizeof(TVK_RTMP_OPTIONS) + sizeof(TVK_RTMP_STATS) + sizeof(TVK_TS_OPTIONS) +
         sizeof(TVK_TS_STATS) + sizeof(TVK_CONNECT_TEST_OPTIONS) + sizeof(TVK_RTMP_VIDEO_FORMAT) +
         sizeof(TVK_VIDEO_CODEC);
}

int TvkHeaderCheckCallTypes(TVK_EVENT_CALLBACK onEvent, TVK_LOG_CALLBACK onLog,
                            TVK_UPGRADE_RESULT_CALLBACK onResult) {
  TVK_EVENT event = TVK_EVENT_PUBLISH_DENIED;
  TVK_FEATURE feature = TVK_FEATURE_ENHANCED_RTMP;
  void* (*create)(const char*, const TVK_RTMP_OPTIONS*, TVK_EVENT_CALLBACK, void*) =
      tvk_create_rtmp_client_ex;
  return create != 0 && onEvent != 0 && onLog != 0 && onResult != 0 && (int)event == 14 &&
         (int)feature == 4;
}
