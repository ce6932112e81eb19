// The bit reader of the video bitstream readers (src/video), under the tool's
// namespace for its H.264 SPS parser and Annex-B splitter.
#ifndef TVKCAST_BITREADER_H
#define TVKCAST_BITREADER_H

#include "video/BitReader.h"

namespace tvkcast {

using ::CBitReader;

}  // namespace tvkcast

#endif  // TVKCAST_BITREADER_H
