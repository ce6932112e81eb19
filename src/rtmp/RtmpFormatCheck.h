// The ranges of the format calls' values: every value a real encoder sends,
// and none that describes no media (a frame rate or milliseconds given as a
// frame duration, 0 Hz, 9 channels). Each check returns null for values it
// takes, else a fixed text naming the value at fault.
#ifndef TVK_RTMP_RTMPFORMATCHECK_H
#define TVK_RTMP_RTMPFORMATCHECK_H

// 100 ns units: 240 frames per second (41,666.7) to one frame in 10 s.
constexpr int kRtmpMinFrameDuration = 41666;
constexpr int kRtmpMaxFrameDuration = 100000000;
constexpr int kRtmpMaxPictureSide = 65535;
// AAC's table runs from 7,350 to 96,000 Hz; an explicit rate may lie outside it.
constexpr int kRtmpMinSampleRate = 1000;
constexpr int kRtmpMaxSampleRate = 192000;
constexpr int kRtmpMaxChannels = 8;  // configuration 7 (7.1), the most AAC's table describes
// AAC-LD 480 and 512, AAC-LC 960 and 1024, HE-AAC 1920 and 2048, and
// xHE-AAC up to 4096 samples per frame.
constexpr int kRtmpMinSamplesPerFrame = 120;
constexpr int kRtmpMaxSamplesPerFrame = 4096;

const char* CheckRtmpVideoFormat(int width, int height, int frameDuration, int keyFrameInterval);
// With configuration bytes a rate and channel count of 0 are taken from them.
const char* CheckRtmpAudioFormat(int sampleRate, int channels, int samplesPerFrame,
                                 bool withConfig);

#endif  // TVK_RTMP_RTMPFORMATCHECK_H
