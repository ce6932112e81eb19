// tvkcast upgrade-check: asks an upgrade server for the current version.
#include <atomic>
#include <cstdio>
#include <cstring>

#include "Commands.h"
#include "Console.h"
#include "EventLog.h"
#include "MediaPump.h"
#include "TargetText.h"
#include "tavik.h"

namespace tvkcast {

namespace {

// Interval between checks in WaitFor, so Ctrl-C and the deadline are noticed within about this
// many milliseconds.
const unsigned kPollMs = 20;

// The record handed to the result callback lives only during the call.
struct UpgradeAnswer {
  // A copy of the record, read by RunUpgradeCheck once ready is true.
  TVK_UPGRADE_RECEIVE_INFO info;
  std::atomic<bool> ready{false};

  static void OnResult(tag_TVK_UPGRADE_RECEIVE_INFO* const record, void* user) {
    auto* answer = static_cast<UpgradeAnswer*>(user);
    // Only the first answer is kept; later calls and a null record leave the copy alone.
    if (record == nullptr || answer->ready.load(std::memory_order_acquire)) return;
    std::memcpy(&answer->info, record, sizeof(answer->info));
    // Forcing a terminator into both text fields keeps the later %s prints inside the arrays.
    answer->info.urlConn[sizeof(answer->info.urlConn) - 1] = '\0';
    answer->info.addTime[sizeof(answer->info.addTime) - 1] = '\0';
    // The release store pairs with the acquire load in the waiting lambda, so the copied fields
    // are visible once ready reads true.
    answer->ready.store(true, std::memory_order_release);
  }
};

// Waits until done() or the deadline; false on time-out or Ctrl-C.
template <class Done>
bool WaitFor(Done done, uint64_t deadlineMs) {
  // done() is checked before the deadline, so a condition already met returns true even when time
  // is up.
  while (!done()) {
    if (StopRequested() || MonotonicMs() >= deadlineMs) return false;
    SleepMs(kPollMs);
  }
  return true;
}

}  // namespace

int RunUpgradeCheck(const Options& options) {
  std::string error;
  if (!CheckUpgradeUrl(options.target, error)) {
    PrintError(error);
    return kExitUsage;
  }
  const unsigned long timeoutMs = options.hasTimeout ? options.timeoutMs : kDefaultUpgradeTimeoutMs;
  // One deadline covers both the connection and the answer, so the two waits together take about
  // timeoutMs at most.
  const uint64_t deadline = MonotonicMs() + timeoutMs;

  // Installed before the waits so that Ctrl-C ends them through StopRequested.
  InstallStopHandler();
  TVK_Initialize();
  CEventLog events;
  void* client = TVK_CreateUpgradeClient(options.target.c_str(), 0, &CEventLog::OnEvent, &events);
  if (client == nullptr) {
    TVK_Uninitialize();
    PrintError("cannot reach the upgrade server '" + options.target +
               "' (host name not found or connection not started)");
    return kExitUnreachable;
  }
  int exitCode = kExitOk;
  UpgradeAnswer answer;
  const bool settled = WaitFor(
      [&] {
        return events.Count(TVK_EVENT_CONNECTED) > 0 || events.Count(TVK_EVENT_CONNECT_FAILED) > 0;
      },
      deadline);
  // Without a CONNECTED event, whether CONNECT_FAILED came or the deadline passed, the server
  // counts as unreachable.
  if (!settled || events.Count(TVK_EVENT_CONNECTED) == 0) {
    error = "cannot connect to the upgrade server";
    exitCode = kExitUnreachable;
  } else {
    TVK_UPGRADE_SEND_INFO request = {};
    request.nameId = options.nameId;
    // The request was zeroed and at most size - 1 bytes are copied, so deviceId stays terminated.
    std::strncpy(request.deviceId, options.deviceId.c_str(), sizeof(request.deviceId) - 1);
    for (int i = 0; i < 3; ++i) request.softwareVersion[i] = options.version[i];
    if (TVK_SendUpgradeData(client, &request, &UpgradeAnswer::OnResult, &answer) != 1) {
      error = "the upgrade request could not be sent";
      exitCode = kExitFailed;
    } else if (!WaitFor([&] { return answer.ready.load(std::memory_order_acquire); }, deadline)) {
      error =
          "no usable answer from the upgrade server within " + std::to_string(timeoutMs) + " ms";
      exitCode = kExitFailed;
    }
  }
  TVK_DestroyUpgradeClient(client);
  TVK_Uninitialize();
  if (exitCode != kExitOk) {
    PrintError(error + " (events: " + events.Summary() + ")");
    return exitCode;
  }
  // answer.info is the callback's copy, so it can still be printed after the client is destroyed.
  std::printf("version: %u.%u.%u\n", answer.info.softwareVersion[0], answer.info.softwareVersion[1],
              answer.info.softwareVersion[2]);
  std::printf("link: %s\n", answer.info.urlConn);
  std::printf("time: %s\n", answer.info.addTime);
  return kExitOk;
}

}  // namespace tvkcast
