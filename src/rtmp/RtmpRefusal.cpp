/*
 * Maps each refusal reason to its log text through a table indexed by the enum. The entries must
 * stay in the same order as RtmpRefusal, one per reason.
 */
#include "rtmp/RtmpRefusal.h"

namespace {

const char* const kTexts[RTMP_REFUSE_COUNT] = {
    "the frame record is shorter than the frame needs",
    "video before TVK_SetRTMPVideoFormat",
    "a frame without bytes",
    "video not in Annex-B form (it must begin with a 00 00 01 or 00 00 00 01 start code; "
    "length-prefixed access units are not taken)",
    "video with nothing to send (no NAL unit or OBU besides delimiters)",
    "a dts that runs backwards or jumps further than maxTimestampJumpMs",
    "audio before TVK_SetRTMPAudioFormat",
    "audio of a client without a video format (audio starts with the first video frame)",
    "an ADTS header cut short",
    "an ADTS header that cannot be read or disagrees with the first one",
};

}  // namespace

const char* RtmpRefusalText(RtmpRefusal reason) {
  // Values at or past RTMP_REFUSE_COUNT give "unknown" instead of reading past the table.
  return reason < RTMP_REFUSE_COUNT ? kTexts[reason] : "unknown";
}
