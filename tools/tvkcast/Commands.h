// The tvkcast commands; each returns the process exit code.
#ifndef TVKCAST_COMMANDS_H
#define TVKCAST_COMMANDS_H

#include "CommandLine.h"
#include "MediaFiles.h"

namespace tvkcast {

int RunRtmp(const Options& options);
int RunTs(const Options& options);
int RunProbe(const Options& options);
int RunUpgradeCheck(const Options& options);

// "tvkcast: <message>" on standard error.
void PrintError(const std::string& message);

// Loads the video (and audio) files of a sending command, prints any input
// warnings and picks the frame rate; false, with the error printed, when the
// input cannot be used.
bool LoadCommandMedia(const Options& options, MediaInput& input, double& fps);

}  // namespace tvkcast

#endif  // TVKCAST_COMMANDS_H
