/*
 * Moves the calling thread into a new network namespace, prepares loopback there for multicast and
 * reads IGMP membership counts from the thread's own /proc view. ScopedNetNamespace keeps a
 * descriptor for the namespace the thread started in, so that its destructor can switch back.
 * Enter must run on the thread whose sockets are to move.
 */
#include "support/posix/NetNamespace.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <net/if.h>
#include <net/route.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

namespace tvktest {

namespace {

// Reads errno, so it must be called straight after the failing call, before anything else can
// change errno.
std::string Failure(const char* what) {
  return std::string(what) + ": " + std::strerror(errno);
}

sockaddr_in Ipv4(const char* dotted) {
  sockaddr_in a;
  std::memset(&a, 0, sizeof(a));
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = inet_addr(dotted);
  return a;
}

}  // namespace

ScopedNetNamespace::~ScopedNetNamespace() {
  if (originalFd_ >= 0) {
    setns(originalFd_, CLONE_NEWNET);
    close(originalFd_);
  }
}

bool ScopedNetNamespace::Enter(std::string* error) {
  // The old namespace is opened before unshare because afterwards this path names the new one.
  originalFd_ = open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
  if (originalFd_ < 0) {
    *error = Failure("open /proc/thread-self/ns/net");
    return false;
  }
  if (unshare(CLONE_NEWNET) != 0) {
    *error = Failure("unshare(CLONE_NEWNET)");
    // The thread never left its namespace, so the descriptor is closed and reset to leave the
    // destructor nothing to undo.
    close(originalFd_);
    originalFd_ = -1;
    return false;
  }
  int s = socket(AF_INET, SOCK_DGRAM, 0);
  if (s < 0) {
    *error = Failure("socket");
    return false;
  }
  bool ok = false;
  ifreq ifr;
  std::memset(&ifr, 0, sizeof(ifr));
  std::strncpy(ifr.ifr_name, "lo", IFNAMSIZ - 1);
  if (ioctl(s, SIOCGIFFLAGS, &ifr) != 0) {
    *error = Failure("SIOCGIFFLAGS lo");
  } else {
    // The current flags are read first and only IFF_UP and IFF_MULTICAST are added, so the other
    // flags keep their values.
    ifr.ifr_flags |= IFF_UP | IFF_MULTICAST;
    if (ioctl(s, SIOCSIFFLAGS, &ifr) != 0) {
      *error = Failure("SIOCSIFFLAGS lo");
    } else {
      rtentry route;
      std::memset(&route, 0, sizeof(route));
      sockaddr_in dst = Ipv4("224.0.0.0");
      sockaddr_in mask = Ipv4("240.0.0.0");
      std::memcpy(&route.rt_dst, &dst, sizeof(dst));
      std::memcpy(&route.rt_genmask, &mask, sizeof(mask));
      // rt_dev takes a writable char pointer, hence a local array rather than a literal.
      char device[] = "lo";
      route.rt_dev = device;
      route.rt_flags = RTF_UP;
      if (ioctl(s, SIOCADDRT, &route) != 0) {
        *error = Failure("SIOCADDRT 224.0.0.0/4 dev lo");
      } else {
        ok = true;
      }
    }
  }
  close(s);
  return ok;
}

int LoopbackGroupUsers(const char* group) {
  std::ifstream in("/proc/thread-self/net/igmp");
  if (!in) {
    return -1;
  }
  // The group is listed as the address in host byte order, in hex.
  char wanted[16];
  std::snprintf(wanted, sizeof(wanted), "%08X", static_cast<unsigned>(inet_addr(group)));
  std::string line;
  bool inLoopback = false;
  while (std::getline(in, line)) {
    // Unindented lines open an interface; the indented group lines beneath belong to it, and they
    // are checked only when "lo" appears within its first 8 characters.
    if (!line.empty() && line[0] != '\t' && line[0] != ' ') {
      inLoopback = line.find("lo") != std::string::npos && line.find("lo") < 8;
      continue;
    }
    std::istringstream fields(line);
    std::string address, timer, zero;
    int users = 0;
    // A group line starts with the group address and its user count; when no line matches, the
    // result is 0.
    if (inLoopback && fields >> address >> users && address == wanted) {
      return users;
    }
  }
  return 0;
}

}  // namespace tvktest
