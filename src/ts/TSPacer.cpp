/*
 * Paces frames out of a bounded ring of slots. One writer calls Enqueue, which copies a frame into
 * the slot at tail, publishes it by advancing tail under the lock, and sets the wake event. The
 * thread started by Start runs Run. Run calls SendDueDatagrams, which hands due datagrams to the
 * sink without the lock, advances head past finished slots and returns when to wake next. Head and
 * tail only grow and index slots modulo kMaxFrames. Stop sets the stop flag, wakes the thread and
 * joins it.
 */
#include "ts/TSPacer.h"

#include <new>

#include "common/TavikAutoLock.h"
#include "platform/Clock.h"

CTSPacer::CTSPacer() {
  InitializeCriticalSection(&m_csQueue);
}

CTSPacer::~CTSPacer() {
  Stop();
  DeleteCriticalSection(&m_csQueue);
}

bool CTSPacer::Start(ISink* sink) {
  if (m_hThread != nullptr || sink == nullptr) {
    return false;
  }
  try {
    // Every slot exists before the thread starts, so neither thread ever resizes the vector while
    // the other reads it.
    m_slots.resize(kMaxFrames);
  } catch (const std::bad_alloc&) {
    return false;
  }
  m_pSink = sink;
  m_bStop = false;
  m_nHead = m_nTail = 0;
  m_nQueuedBytes = 0;
  m_hWake = CreateEvent(nullptr, FALSE, FALSE, nullptr);  // auto-reset
  if (m_hWake == nullptr) {
    return false;
  }
  m_hThread = CreateThread(nullptr, 0, ThreadMain, this, 0, nullptr);
  if (m_hThread == nullptr) {
    CloseHandle(m_hWake);
    m_hWake = nullptr;
    return false;
  }
  return true;
}

void CTSPacer::Stop() {
  if (m_hThread == nullptr) {
    return;
  }
  {
    CTavikAutoLock lock(&m_csQueue);
    // Run reads the flag under the same lock; the event set below wakes a thread waiting with
    // INFINITE.
    m_bStop = true;
  }
  SetEvent(m_hWake);
  WaitForSingleObject(m_hThread, INFINITE);
  CloseHandle(m_hThread);
  CloseHandle(m_hWake);
  m_hThread = nullptr;
  m_hWake = nullptr;
  m_nHead = m_nTail = 0;
  m_nQueuedBytes = 0;
}

bool CTSPacer::IsIdle() {
  CTavikAutoLock lock(&m_csQueue);
  return m_nHead == m_nTail;
}

bool CTSPacer::Enqueue(const unsigned char* datagrams, int size, int count, uint64_t windowUs) {
  if (datagrams == nullptr || size <= 0 || count <= 0) {
    return false;
  }
  const size_t bytes = static_cast<size_t>(size) * static_cast<size_t>(count);
  Slot* pSlot = nullptr;
  {
    CTavikAutoLock lock(&m_csQueue);
    if (m_hThread == nullptr || m_bStop || m_nTail - m_nHead >= kMaxFrames ||
        bytes > kMaxBytes - m_nQueuedBytes) {
      return false;
    }
    pSlot = &m_slots[m_nTail % kMaxFrames];
  }
  // The slot at tail is the writer's alone: fill it outside the lock.
  try {
    pSlot->data.assign(datagrams, datagrams + bytes);
  } catch (const std::bad_alloc&) {
    return false;
  }
  pSlot->size = size;
  pSlot->count = count;
  pSlot->sent = 0;
  pSlot->window = windowUs;
  pSlot->arrival = TvkMonotonicMicroseconds();
  {
    CTavikAutoLock lock(&m_csQueue);
    ++m_nTail;
    m_nQueuedBytes += bytes;
  }
  SetEvent(m_hWake);
  return true;
}

int CTSPacer::DueCount(int count, uint64_t arrival, uint64_t window, uint64_t now) {
  if (now < arrival) {
    return 0;
  }
  if (window == 0) {
    return count;
  }
  // The +1 makes the first datagram due on arrival. With count 4, window 40000 and 15000 µs
  // elapsed: 15000*4/40000 + 1 = 2 datagrams are due.
  const uint64_t due = (now - arrival) * static_cast<uint64_t>(count) / window + 1;
  return due >= static_cast<uint64_t>(count) ? count : static_cast<int>(due);
}

uint64_t CTSPacer::NextDueTime(int count, uint64_t arrival, uint64_t window, int due) {
  // Datagram number `due` (0-based) is due at arrival + due * window / count, rounded up.
  const uint64_t n = static_cast<uint64_t>(count);
  // With count 4, window 40000 and due 2: (80000 + 3) / 4 = 20000. At arrival + 20000, DueCount
  // gives 3, so waking then always finds the datagram due.
  return arrival + (static_cast<uint64_t>(due) * window + n - 1) / n;
}

DWORD WINAPI CTSPacer::ThreadMain(LPVOID self) {
  static_cast<CTSPacer*>(self)->Run();
  return 0;
}

void CTSPacer::Run() {
  for (;;) {
    {
      CTavikAutoLock lock(&m_csQueue);
      if (m_bStop) {
        return;
      }
    }
    const uint64_t next = SendDueDatagrams();
    DWORD waitMs = INFINITE;
    if (next != 0) {
      const uint64_t now = TvkMonotonicMicroseconds();
      if (next <= now) {
        // Already due: send again without waiting.
        continue;
      }
      // Rounds up so the wait never ends early; 1500 µs becomes 2 ms.
      waitMs = static_cast<DWORD>((next - now + 999) / 1000);
    }
    WaitForSingleObject(m_hWake, waitMs);
  }
}

uint64_t CTSPacer::SendDueDatagrams() {
  uint64_t head;
  uint64_t tail;
  {
    CTavikAutoLock lock(&m_csQueue);
    head = m_nHead;
    tail = m_nTail;
  }
  if (head == tail) {
    return 0;
  }
  // How many are due over all queued frames, less those already sent; sent
  // in arrival order, so an early frame may use a later frame's share.
  const uint64_t now = TvkMonotonicMicroseconds();
  long long due = 0;
  uint64_t next = 0;
  for (uint64_t i = head; i != tail; ++i) {
    const Slot& slot = m_slots[i % kMaxFrames];
    const int target = DueCount(slot.count, slot.arrival, slot.window, now);
    // This can be negative for a frame that got datagrams ahead of its schedule through an earlier
    // frame's share. The sum therefore stays the total due minus the total sent.
    due += target - slot.sent;
    if (target < slot.count) {
      const uint64_t t = NextDueTime(slot.count, slot.arrival, slot.window, target);
      next = next == 0 || t < next ? t : next;
    }
  }
  uint64_t i = head;
  size_t doneBytes = 0;
  while (due > 0 && i != tail) {
    Slot& slot = m_slots[i % kMaxFrames];
    const int left = slot.count - slot.sent;
    const int n = due < left ? static_cast<int>(due) : left;
    // Only slots below the tail read above are touched, so the writer can publish new ones while
    // the sink runs.
    m_pSink->SendDue(slot.data.data() + static_cast<size_t>(slot.size) * slot.sent, slot.size, n);
    slot.sent += n;
    due -= n;
    if (slot.sent == slot.count) {
      doneBytes += slot.data.size();
      ++i;
    }
  }
  {
    CTavikAutoLock lock(&m_csQueue);
    m_nHead = i;
    m_nQueuedBytes -= doneBytes;
  }
  if (i == tail) {
    return 0;  // anything queued meanwhile has set the wake event
  }
  // When every unfinished frame is already fully due, next stays 0; returning now makes Run loop
  // again at once.
  return next == 0 ? now : next;
}
