// A private network namespace for the calling thread, for tests that need
// network set-up the host must not see (multicast routes). Root only.
#ifndef TVK_TESTS_SUPPORT_POSIX_NETNAMESPACE_H
#define TVK_TESTS_SUPPORT_POSIX_NETNAMESPACE_H

#include <string>

namespace tvktest {

class ScopedNetNamespace {
 public:
  ScopedNetNamespace() = default;
  // Returns the thread to the namespace it came from; the private one goes
  // away with the last socket made in it.
  ~ScopedNetNamespace();
  ScopedNetNamespace(const ScopedNetNamespace&) = delete;
  ScopedNetNamespace& operator=(const ScopedNetNamespace&) = delete;

  // Moves the calling thread into a fresh namespace whose loopback interface
  // is up, multicast-capable and the route for 224.0.0.0/4. Sockets created
  // by this thread from now on live there. False with the reason in *error.
  bool Enter(std::string* error);

 private:
  int originalFd_ = -1;
};

// How many members group (dotted text) has on loopback in the calling
// thread's namespace, from /proc/thread-self/net/igmp; -1 if unreadable.
int LoopbackGroupUsers(const char* group);

}  // namespace tvktest

#endif  // TVK_TESTS_SUPPORT_POSIX_NETNAMESPACE_H
