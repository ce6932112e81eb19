// A CAsyncClientSocket::ICallback that records every call (with the thread it
// came on) and lets a test wait for a condition over the record. A hook runs
// after each call is recorded, outside the recorder's own lock, so it may call
// back into the socket.
#ifndef TVK_TESTS_NET_SOCKETRECORDER_H
#define TVK_TESTS_NET_SOCKETRECORDER_H

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "net/AsyncClientSocket.h"

namespace tvktest {

enum class Call {
  kConnected,
  kConnectFailed,
  kSendComplete,
  kSendFailed,
  kReceiveComplete,
  kReceiveFailed,
  kClosed,
  kClosedWithError,
  kDataReceived,
  kDataSent,
  kTimer,
  kRequest,
  kBufferDone,
  kBufferDiscarded,
};

struct RecordedCall {
  Call kind = Call::kConnected;
  int a = 0;  // error, length, timer id, request code
  int b = 0;  // timer param, request param1
  int c = 0;  // timer data, request param2
  const char* pointer = nullptr;
  std::string bytes;  // copy of the received data
  DWORD thread = 0;
};

class SocketRecorder : public CAsyncClientSocket::ICallback {
 public:
  using Hook = std::function<int(const RecordedCall&)>;

  // The hook's value is what OnRequest returns; ignored for the others.
  void SetHook(Hook hook) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_hook = std::move(hook);
  }

  std::vector<RecordedCall> Calls() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_calls;
  }

  int Count(Call kind) {
    std::lock_guard<std::mutex> lock(m_mutex);
    int n = 0;
    for (const RecordedCall& call : m_calls) {
      n += call.kind == kind ? 1 : 0;
    }
    return n;
  }

  // Waits (hang guard only) until pred holds over the record and no hook is
  // still running.
  bool WaitUntil(const std::function<bool(const std::vector<RecordedCall>&)>& pred,
                 unsigned timeoutMs = 20000) {
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                              [&] { return m_hooksRunning == 0 && pred(m_calls); });
  }

  bool WaitForCount(Call kind, int count = 1, unsigned timeoutMs = 20000) {
    return WaitUntil(
        [&](const std::vector<RecordedCall>& calls) {
          int n = 0;
          for (const RecordedCall& call : calls) {
            n += call.kind == kind ? 1 : 0;
          }
          return n >= count;
        },
        timeoutMs);
  }

  void OnConnected() override { Record(Make(Call::kConnected, 0)); }
  void OnConnectFailed(int error) override { Record(Make(Call::kConnectFailed, error)); }
  void OnSendComplete() override { Record(Make(Call::kSendComplete, 0)); }
  void OnSendFailed(int error) override { Record(Make(Call::kSendFailed, error)); }
  void OnReceiveComplete() override { Record(Make(Call::kReceiveComplete, 0)); }
  void OnReceiveFailed(int error) override { Record(Make(Call::kReceiveFailed, error)); }
  void OnClosed() override { Record(Make(Call::kClosed, 0)); }
  void OnClosedWithError(int error) override { Record(Make(Call::kClosedWithError, error)); }
  void OnDataReceived(const char* data, int length) override {
    RecordedCall call = Make(Call::kDataReceived, length);
    call.pointer = data;
    call.bytes.assign(data, static_cast<size_t>(length));
    Record(call);
  }
  void OnDataSent(const char* data, int length) override {
    RecordedCall call = Make(Call::kDataSent, length);
    call.pointer = data;
    Record(call);
  }
  void OnTimer(int id, int param, int data) override {
    RecordedCall call = Make(Call::kTimer, id);
    call.b = param;
    call.c = data;
    Record(call);
  }
  int OnRequest(int code, int param1, int param2) override {
    RecordedCall call = Make(Call::kRequest, code);
    call.b = param1;
    call.c = param2;
    return Record(call);
  }
  void OnSendBufferDone(char* buffer, int length) override {
    RecordedCall call = Make(Call::kBufferDone, length);
    call.pointer = buffer;
    Record(call);
  }
  void OnSendBufferDiscarded(char* buffer, int length) override {
    RecordedCall call = Make(Call::kBufferDiscarded, length);
    call.pointer = buffer;
    Record(call);
  }

 private:
  static RecordedCall Make(Call kind, int a) {
    RecordedCall call;
    call.kind = kind;
    call.a = a;
    return call;
  }

  int Record(RecordedCall call) {
    call.thread = GetCurrentThreadId();
    Hook hook;
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_calls.push_back(call);
      hook = m_hook;
      ++m_hooksRunning;
    }
    int value = hook ? hook(call) : 0;
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      --m_hooksRunning;
    }
    m_changed.notify_all();
    return value;
  }

  std::mutex m_mutex;
  std::condition_variable m_changed;
  std::vector<RecordedCall> m_calls;
  Hook m_hook;
  int m_hooksRunning = 0;  // waits see a call only once its hook has returned
};

}  // namespace tvktest

#endif  // TVK_TESTS_NET_SOCKETRECORDER_H
