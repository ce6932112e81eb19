// The transport stream carries AAC as ADTS (stream type 0x0F): every audio
// frame handed to the sender must be one or more whole ADTS frames, or the
// receiver's decoder cannot find the audio's format. A pure reader.
#ifndef TVK_TS_ADTSFRAMES_H
#define TVK_TS_ADTSFRAMES_H

#include <cstddef>
#include <cstdint>

// True when data is a run of whole ADTS frames that fills it exactly: each
// with the sync word, layer 0, a sampling index of the table, and a frame
// length that covers its header and ends inside the buffer.
bool IsWholeAdtsFrames(const uint8_t* data, size_t length);

#endif  // TVK_TS_ADTSFRAMES_H
