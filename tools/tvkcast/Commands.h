// The tvkcast commands; each returns the process exit code.
#ifndef TVKCAST_COMMANDS_H
#define TVKCAST_COMMANDS_H

#include "CommandLine.h"

namespace tvkcast {

int RunRtmp(const Options& options);
int RunTs(const Options& options);
int RunProbe(const Options& options);
int RunUpgradeCheck(const Options& options);

// "tvkcast: <message>" on standard error.
void PrintError(const std::string& message);

}  // namespace tvkcast

#endif  // TVKCAST_COMMANDS_H
