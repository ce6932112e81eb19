// Reading the server's commands: which command a message carries and the few
// values the publisher needs from it, plus the Adobe challenge-response. Every
// reader is bounded by the message length it is given.
#ifndef TVK_RTMP_RTMPRESPONSE_H
#define TVK_RTMP_RTMPRESPONSE_H

enum RtmpCommandKind {
  RTMP_COMMAND_OTHER,
  RTMP_COMMAND_ERROR,           // name begins with "_error"
  RTMP_COMMAND_RESULT,          // name begins with "_result"
  RTMP_COMMAND_ON_STATUS,       // name begins with "onStatus"
  RTMP_COMMAND_FORCE_KEYFRAME,  // name is exactly "forceKeyFrame"
};

// body points at the 0x02 marker of the command name; length counts the body
// bytes available. *pNameEnd receives the offset behind the name.
RtmpCommandKind RecogniseRtmpCommand(const char* body, int length, int* pNameEnd);

// The transaction number of a _result, truncated toward zero. Returns 0 when
// the number is missing or not representable.
int ReadResultTransaction(const char* body, int length, int nameEnd, int* pTransaction);

// The stream id behind a createStream _result's transaction number (null, then
// a number). Returns 0 when absent.
int ReadResultStreamId(const char* body, int length, int nameEnd, int* pStreamId);

// The string property `name` of the info object of an _error or onStatus (behind
// the name, the transaction number, the null and the object marker).
int FindInfoProperty(const char* body, int length, int nameEnd, const char* name,
                     const char** ppValue, int* pValueLength);

// Whether text of length n holds needle.
bool RtmpTextContains(const char* text, int n, const char* needle);

// The value behind key ("salt=") up to the next "&" or the end, copied into out
// (cut to size - 1 characters, NUL-terminated). An absent key gives "".
void ExtractAuthValue(const char* text, int n, const char* key, char* out, int size);

// The Adobe response: Base64(MD5(Base64(MD5(user, salt, password)), second,
// clientChallenge)), where second is the opaque value when the server sent one
// and its challenge otherwise. out receives 24 characters and a NUL.
void ComputeAdobeResponse(const char* user, const char* password, const char* salt,
                          const char* second, const char* clientChallenge, char* out);

// Base64 of the 4 bytes of value, least significant first: 8 characters and a NUL.
void EncodeClientChallenge(unsigned value, char* out);

#endif  // TVK_RTMP_RTMPRESPONSE_H
