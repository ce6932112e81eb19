// Cost of waking a thread through the platform layer's events, against a
// std::condition_variable baseline measured in the same run (the machine is
// shared: compare the ratio, not the absolute times).
//
//   bench_platform_events [round_trips]
//
// Two threads bounce a token back and forth: with two auto-reset events
// (SetEvent / WaitForSingleObject), with a wait-any over {event, idle event}
// as the socket worker waits, and with a mutex + condition variable.
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "platform/Platform.h"

namespace {

using Clock = std::chrono::steady_clock;

struct EventPingPong {
  HANDLE ping = CreateEvent(nullptr, FALSE, FALSE, nullptr);
  HANDLE pong = CreateEvent(nullptr, FALSE, FALSE, nullptr);
  HANDLE idle = CreateEvent(nullptr, TRUE, FALSE, nullptr);
  long rounds = 0;
  bool waitAny = false;
  ~EventPingPong() {
    CloseHandle(ping);
    CloseHandle(pong);
    CloseHandle(idle);
  }
};

DWORD WINAPI Answer(LPVOID parameter) {
  EventPingPong* game = static_cast<EventPingPong*>(parameter);
  HANDLE handles[2] = {game->ping, game->idle};
  for (long i = 0; i < game->rounds; ++i) {
    if (game->waitAny) {
      WaitForMultipleObjects(2, handles, FALSE, INFINITE);
    } else {
      WaitForSingleObject(game->ping, INFINITE);
    }
    SetEvent(game->pong);
  }
  return 0;
}

double EventRoundTripsPerSecond(long rounds, bool waitAny) {
  EventPingPong game;
  game.rounds = rounds;
  game.waitAny = waitAny;
  HANDLE thread = CreateThread(nullptr, 0, Answer, &game, 0, nullptr);
  const Clock::time_point start = Clock::now();
  for (long i = 0; i < rounds; ++i) {
    SetEvent(game.ping);
    WaitForSingleObject(game.pong, INFINITE);
  }
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  WaitForSingleObject(thread, INFINITE);
  CloseHandle(thread);
  return rounds / seconds;
}

double ConditionRoundTripsPerSecond(long rounds) {
  std::mutex mutex;
  std::condition_variable changed;
  long turn = 0;  // even: the answerer's move pending, odd: ours
  std::thread answerer([&] {
    for (long i = 0; i < rounds; ++i) {
      std::unique_lock<std::mutex> lock(mutex);
      changed.wait(lock, [&] { return turn == 2 * i + 1; });
      ++turn;
      changed.notify_all();
    }
  });
  const Clock::time_point start = Clock::now();
  for (long i = 0; i < rounds; ++i) {
    std::unique_lock<std::mutex> lock(mutex);
    ++turn;
    changed.notify_all();
    changed.wait(lock, [&] { return turn == 2 * i + 2; });
  }
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  answerer.join();
  return rounds / seconds;
}

}  // namespace

int main(int argc, char** argv) {
  const long rounds = argc > 1 ? std::atol(argv[1]) : 20000;
  const double baseline = ConditionRoundTripsPerSecond(rounds);
  const double single = EventRoundTripsPerSecond(rounds, false);
  const double any = EventRoundTripsPerSecond(rounds, true);
  std::printf("round trips: %ld\n", rounds);
  std::printf("condition variable      %10.0f round trips/s\n", baseline);
  std::printf("events, single wait     %10.0f round trips/s  (%.2f x baseline)\n", single,
              single / baseline);
  std::printf("events, wait-any of two %10.0f round trips/s  (%.2f x baseline)\n", any,
              any / baseline);
  return 0;
}
