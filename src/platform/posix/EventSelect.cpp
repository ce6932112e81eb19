// WSAEventSelect and WSAEnumNetworkEvents over poll(). Each selected socket
// has an entry in one registry; the threads that wait on its event poll it
// with the conditions its mask and connection state call for, and turn what
// they see into recorded network events, signalling the event. Nothing runs
// in the background: a socket's events are recorded by the waits on its event
// and, at once, by the calls that change what is selected.
#include "platform/Platform.h"
#include "platform/posix/Waitable.h"

#include <fcntl.h>
#include <poll.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>
#include <unordered_map>

// This file implements the Winsock-flavoured calls over the system's own.
#undef connect
#undef getsockopt

namespace tvkposix {

struct SocketEntry {
  enum Connection { kIdle, kConnecting, kConnected };

  int fd = -1;
  std::uint64_t generation = 0;
  CWaitable* event = nullptr;  // the tied event (one reference held), or null
  long mask = 0;               // selected FD_* events
  long recorded = 0;           // recorded FD_* events, cleared by enumeration
  int errors[FD_MAX_EVENTS] = {};
  Connection connection = kIdle;
  bool eof = false;            // the peer's end of stream has been read by a peek
  bool hungUp = false;         // both directions are shut: nothing can be written
  bool dead = false;           // the connection failed: nothing left to watch
  bool closeSeen = false;      // the connection ended (gracefully or not)...
  int closeError = 0;          // ...with this Winsock error
  bool closeReported = false;  // FD_CLOSE has been recorded for this connection
  bool closeDeferred = false;  // the peer closed behind bytes nobody is selected to read
};

namespace {

// Guards every entry and every CWaitable::tiedSockets; taken before the lock
// of any event.
std::mutex g_registryLock;
std::unordered_map<int, std::unique_ptr<SocketEntry>> g_sockets;
std::uint64_t g_nextGeneration = 1;

SocketEntry* Find(int fd) {
  auto it = g_sockets.find(fd);
  return it == g_sockets.end() ? nullptr : it->second.get();
}

short PollEventsFor(const SocketEntry& entry) {
  if (entry.event == nullptr || entry.mask == 0) {
    return 0;
  }
  switch (entry.connection) {
    case SocketEntry::kIdle:
      return 0;
    case SocketEntry::kConnecting:
      return POLLOUT;  // completion, successful or not
    case SocketEntry::kConnected:
      break;
  }
  if (entry.dead) {
    return 0;  // left out altogether: poll would report the hang-up forever
  }
  short events = 0;
  if (entry.hungUp) {
    // poll would report the hang-up forever: only bytes still unread matter.
    return (!entry.eof && (entry.mask & FD_READ)) ? POLLIN : 0;
  }
  if (!entry.eof) {
    if (entry.mask & FD_READ) {
      events |= POLLIN;
    }
    if ((entry.mask & FD_CLOSE) && !entry.closeReported && !entry.closeDeferred) {
      // Only the peer's shutdown, not its data: a socket selected for close
      // alone stays asleep while bytes wait for a later read.
      events |= POLLRDHUP;
    }
  }
  if (entry.mask & FD_WRITE) {
    events |= POLLOUT;
  }
  return events;
}

int PendingError(int fd) {
  int error = 0;
  socklen_t length = sizeof(error);
  if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0) {
    return errno;
  }
  return error;
}

void Record(SocketEntry& entry, int bit, int winsockError) {
  entry.recorded |= 1L << bit;
  entry.errors[bit] = winsockError;
}

void NoteClosed(SocketEntry& entry, int posixError) {
  if (!entry.closeSeen) {
    entry.closeSeen = true;
    entry.closeError = TvkWinsockErrorFromErrno(posixError);
  }
}

void StartConnection(SocketEntry& entry, SocketEntry::Connection connection) {
  entry.connection = connection;
  entry.eof = false;
  entry.hungUp = false;
  entry.dead = false;
  entry.closeSeen = false;
  entry.closeError = 0;
  entry.closeReported = false;
  entry.closeDeferred = false;
}

// Records the outcome of a connect attempt; returns true if something was recorded.
bool CompleteConnect(SocketEntry& entry, int posixError) {
  bool recorded = false;
  if (posixError == 0) {
    StartConnection(entry, SocketEntry::kConnected);
    if (entry.mask & FD_WRITE) {
      Record(entry, FD_WRITE_BIT, 0);
      recorded = true;
    }
  } else {
    entry.connection = SocketEntry::kIdle;
  }
  if (entry.mask & FD_CONNECT) {
    Record(entry, FD_CONNECT_BIT, TvkWinsockErrorFromErrno(posixError));
    recorded = true;
  }
  return recorded;
}

// Turns poll results into recorded events and signals the event if any were
// recorded; `self` is the waiter whose poll saw them, if any (not rung: it
// checks its objects again anyway). Called with the registry lock held.
void Evaluate(SocketEntry& entry, short revents, CWaiter* self = nullptr) {
  bool recorded = false;
  if (entry.connection == SocketEntry::kConnecting) {
    if (revents & (POLLOUT | POLLERR | POLLHUP)) {
      int error = PendingError(entry.fd);
      if (error == 0 && !(revents & POLLOUT)) {
        error = ECONNREFUSED;
      }
      if (error == ECONNRESET || error == EPIPE) {
        // The peer accepted and reset before anyone looked. Winsock reports
        // that as a completed connect followed by a close with the reset.
        recorded = CompleteConnect(entry, 0);
        NoteClosed(entry, error);
        entry.dead = true;
      } else {
        recorded = CompleteConnect(entry, error);
      }
    }
  } else if (entry.connection == SocketEntry::kConnected && !entry.dead) {
    if (revents & POLLERR) {
      const int error = PendingError(entry.fd);
      if (error != 0) {
        NoteClosed(entry, error);  // a reset or a failure: Winsock drops the data
        entry.dead = true;
      }
    }
    if (revents & POLLHUP) {
      entry.hungUp = true;
    }
    if (!entry.dead && !entry.eof && (revents & (POLLIN | POLLRDHUP | POLLHUP | POLLERR))) {
      // Peek to tell bytes from the end of the stream: FD_CLOSE may only
      // follow once every byte has been offered as a read.
      char byte;
      const ssize_t peeked = ::recv(entry.fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
      if (peeked > 0) {
        if (entry.mask & FD_READ) {
          Record(entry, FD_READ_BIT, 0);
          recorded = true;
        } else if (revents & (POLLRDHUP | POLLHUP)) {
          entry.closeDeferred = true;  // until reads are selected again
        }
      } else if (peeked == 0) {
        entry.eof = true;
        NoteClosed(entry, 0);
      } else if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
        NoteClosed(entry, errno);
        entry.dead = true;
      }
    }
    if (!entry.dead && (revents & POLLOUT) && (entry.mask & FD_WRITE)) {
      Record(entry, FD_WRITE_BIT, 0);
      recorded = true;
    }
  }
  if (entry.connection == SocketEntry::kConnected && entry.closeSeen && !entry.closeReported &&
      (entry.mask & FD_CLOSE)) {
    Record(entry, FD_CLOSE_BIT, entry.closeError);
    entry.closeReported = true;
    recorded = true;
  }
  if (recorded && entry.event != nullptr) {
    entry.event->Set(self);
  }
}

// Looks at the socket without waiting, as Winsock does when a selection
// changes: conditions that already hold are recorded at once.
void EvaluateNow(SocketEntry& entry) {
  const short events = PollEventsFor(entry);
  if (events == 0) {
    return;
  }
  pollfd probe{entry.fd, events, 0};
  if (poll(&probe, 1, 0) > 0) {
    Evaluate(entry, probe.revents);
  }
}

void Untie(SocketEntry& entry) {
  if (entry.event == nullptr) {
    return;
  }
  auto& tied = entry.event->tiedSockets;
  for (auto it = tied.begin(); it != tied.end(); ++it) {
    if (*it == &entry) {
      tied.erase(it);
      break;
    }
  }
  entry.event->RingWaiters();
  entry.event->Release();
  entry.event = nullptr;
}

SocketEntry::Connection ConnectionOf(int fd) {
  int type = 0;
  socklen_t length = sizeof(type);
  if (::getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &length) == 0 && type != SOCK_STREAM) {
    return SocketEntry::kConnected;  // datagrams: reads and writes need no connection
  }
  tcp_info info;
  length = sizeof(info);
  if (::getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &length) != 0) {
    return SocketEntry::kIdle;
  }
  switch (info.tcpi_state) {
    case TCP_SYN_SENT:
      return SocketEntry::kConnecting;
    case TCP_CLOSE:
    case TCP_LISTEN:
      return SocketEntry::kIdle;
    default:
      return SocketEntry::kConnected;
  }
}

bool IsSocket(int fd) {
  int type = 0;
  socklen_t length = sizeof(type);
  return ::getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &length) == 0;
}

// Failures that Winsock reports through FD_CONNECT rather than from connect.
bool IsDeferredConnectFailure(int posixError) {
  return posixError == ECONNREFUSED || posixError == ETIMEDOUT || posixError == ENETUNREACH ||
         posixError == EHOSTUNREACH;
}

}  // namespace

bool IsEventSelected(int fd) {
  std::lock_guard<std::mutex> guard(g_registryLock);
  const SocketEntry* entry = Find(fd);
  return entry != nullptr && entry->mask != 0;
}

void CollectSocketPolls(CWaitable* object, CWaiter& waiter) {
  std::lock_guard<std::mutex> guard(g_registryLock);
  for (SocketEntry* entry : object->tiedSockets) {
    const short events = PollEventsFor(*entry);
    if (events != 0) {
      waiter.polls.push_back(pollfd{entry->fd, events, 0});
      waiter.tickets.push_back(SocketTicket{entry->fd, entry->generation});
    }
  }
}

void HandleSocketPolls(CWaiter& waiter, std::size_t first) {
  std::lock_guard<std::mutex> guard(g_registryLock);
  for (std::size_t i = first; i < waiter.polls.size(); ++i) {
    const pollfd& polled = waiter.polls[i];
    if (polled.revents == 0) {
      continue;
    }
    const SocketTicket& ticket = waiter.tickets[i - first];
    SocketEntry* entry = Find(ticket.fd);
    // Closed or re-registered while we slept: what we saw is not its news.
    if (entry == nullptr || entry->generation != ticket.generation) {
      continue;
    }
    Evaluate(*entry, polled.revents, &waiter);
  }
}

}  // namespace tvkposix

using tvkposix::g_registryLock;
using tvkposix::SocketEntry;

int WSAEventSelect(SOCKET s, HANDLE event, long networkEvents) {
  const int fd = static_cast<int>(s);
  if (event == nullptr && networkEvents != 0) {
    errno = EINVAL;
    return SOCKET_ERROR;
  }
  std::lock_guard<std::mutex> guard(g_registryLock);
  SocketEntry* entry = tvkposix::Find(fd);
  if (entry == nullptr && !tvkposix::IsSocket(fd)) {
    errno = ENOTSOCK;
    return SOCKET_ERROR;
  }
  // A socket selected for something is non-blocking already: an earlier
  // selection made it so and ioctlsocket refuses to undo that, as on Winsock.
  if (entry == nullptr || entry->mask == 0) {
    const int flags = fcntl(fd, F_GETFL);
    if (flags < 0 || (!(flags & O_NONBLOCK) && fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0)) {
      return SOCKET_ERROR;
    }
  }
  if (entry == nullptr) {
    if (event == nullptr) {
      return 0;
    }
    auto created = std::make_unique<SocketEntry>();
    created->fd = fd;
    created->generation = tvkposix::g_nextGeneration++;
    tvkposix::StartConnection(*created, tvkposix::ConnectionOf(fd));
    entry = created.get();
    tvkposix::g_sockets[fd] = std::move(created);
  }
  tvkposix::CWaitable* target = static_cast<tvkposix::CWaitable*>(event);
  if (entry->event != target) {
    tvkposix::Untie(*entry);
    if (target != nullptr) {
      target->AddRef();
      target->tiedSockets.push_back(entry);
      entry->event = target;
    }
  }
  // One-shot events already recorded survive a re-selection that still
  // selects them: a worker re-tying the mask must not lose a close.
  entry->mask = networkEvents;
  entry->recorded &= networkEvents;
  if (!(networkEvents & FD_CLOSE)) {
    entry->closeReported = false;
  }
  entry->closeDeferred = false;
  if (entry->event != nullptr) {
    tvkposix::EvaluateNow(*entry);
    entry->event->RingWaiters();  // let current waits poll with the new mask
  }
  return 0;
}

int WSAEnumNetworkEvents(SOCKET s, HANDLE event, WSANETWORKEVENTS* networkEvents) {
  if (networkEvents == nullptr) {
    errno = EFAULT;
    return SOCKET_ERROR;
  }
  const int fd = static_cast<int>(s);
  std::memset(networkEvents, 0, sizeof(*networkEvents));
  {
    std::lock_guard<std::mutex> guard(g_registryLock);
    SocketEntry* entry = tvkposix::Find(fd);
    if (entry != nullptr) {
      networkEvents->lNetworkEvents = entry->recorded;
      std::memcpy(networkEvents->iErrorCode, entry->errors, sizeof(entry->errors));
      entry->recorded = 0;
      std::memset(entry->errors, 0, sizeof(entry->errors));
    } else if (!tvkposix::IsSocket(fd)) {
      errno = ENOTSOCK;
      return SOCKET_ERROR;
    }
  }
  if (event != nullptr) {
    ResetEvent(event);
  }
  return 0;
}

int TvkConnect(SOCKET s, const sockaddr* address, int addressLength) {
  const int fd = static_cast<int>(s);
  if (addressLength < 0) {
    errno = EINVAL;
    return SOCKET_ERROR;
  }
  int result = ::connect(fd, address, static_cast<socklen_t>(addressLength));
  int error = result == 0 ? 0 : errno;
  {
    std::lock_guard<std::mutex> guard(g_registryLock);
    SocketEntry* entry = tvkposix::Find(fd);
    tvkposix::CWaitable* event = entry != nullptr ? entry->event : nullptr;
    if (entry == nullptr) {
      // Not selected: a plain connect, nothing to record.
    } else if (result == 0) {
      if (tvkposix::CompleteConnect(*entry, 0) && event != nullptr) {
        event->Set();
      }
    } else if (error == EINPROGRESS) {
      tvkposix::StartConnection(*entry, SocketEntry::kConnecting);
      if (event != nullptr) {
        event->RingWaiters();  // waits start watching for the completion
      }
    } else if (tvkposix::IsDeferredConnectFailure(error)) {
      // Winsock never fails a non-blocking connect on the spot for these:
      // it says "would block" and reports the failure with FD_CONNECT.
      if (tvkposix::CompleteConnect(*entry, error) && event != nullptr) {
        event->Set();
      }
      error = EWOULDBLOCK;
    }
  }
  errno = error;
  return result == 0 ? 0 : SOCKET_ERROR;
}

int closesocket(SOCKET s) {
  const int fd = static_cast<int>(s);
  {
    // Unregister before the descriptor can be reused by another socket.
    std::lock_guard<std::mutex> guard(g_registryLock);
    auto it = tvkposix::g_sockets.find(fd);
    if (it != tvkposix::g_sockets.end()) {
      tvkposix::Untie(*it->second);
      tvkposix::g_sockets.erase(it);
    }
  }
  return close(fd) == 0 ? 0 : SOCKET_ERROR;
}
