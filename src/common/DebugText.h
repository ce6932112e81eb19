// The library's fixed debug texts. They go to the host's log callback when
// one is set (TVK_SetLogCallback), otherwise to the channel each text has
// always used: standard output for the RTMP client's, the debugger channel
// for the TS sender's.
#ifndef TVK_COMMON_DEBUGTEXT_H
#define TVK_COMMON_DEBUGTEXT_H

enum TvkDebugChannel {
  TVK_DEBUG_STDOUT = 0,
  TVK_DEBUG_DEBUGGER = 1,
};

typedef void (*TvkDebugCallback)(const char* text, void* user);

// Hands one text to the callback or the default channel.
void TvkDebugText(TvkDebugChannel channel, const char* text);
// printf to the standard-output channel, formatted into a fixed buffer first.
void TvkDebugPrintf(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Replaces the callback and its user pointer as one pair (null: the default
// channels). Returns once no call of the previous pair is still running,
// unless called from inside a callback on the same thread.
void TvkSetDebugCallback(TvkDebugCallback callback, void* user);

#endif  // TVK_COMMON_DEBUGTEXT_H
