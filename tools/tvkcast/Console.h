// What tvkcast needs from the operating system's console: terminal detection,
// Ctrl-C, sleeping. One implementation file per OS (posix/, win/).
#ifndef TVKCAST_CONSOLE_H
#define TVKCAST_CONSOLE_H

#include <cstdio>

namespace tvkcast {

// True when the stream is an interactive terminal (a live status line is
// welcome there, not in a log file or pipe).
bool IsTerminal(std::FILE* stream);

// From now on Ctrl-C (and a termination request) only sets a flag that the
// main loop polls, so the clients are destroyed before the library shuts down.
void InstallStopHandler();
bool StopRequested();

void SleepMs(unsigned milliseconds);

}  // namespace tvkcast

#endif  // TVKCAST_CONSOLE_H
