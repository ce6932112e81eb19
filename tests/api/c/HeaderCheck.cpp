// Both public headers in one C++17 host, as a host that moves from the C++
// names to the C ones includes them (compiled with -Wall -Wextra -pedantic
// -Werror): the two sets of names side by side over the same types.
#include "tavik.h"
#include "tavik_c.h"

#include <type_traits>

static_assert(
    std::is_same<decltype(&TVK_CreateRTMPClientEx), decltype(&tvk_create_rtmp_client_ex)>::value,
    "one type for both names");

int TvkHeaderCheckBothNames() {
  int (*cxx)() = &TVK_Initialize;
  int (*c)() = &tvk_initialize;
  return cxx != c ? 1 : 0;
}
