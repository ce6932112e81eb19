// The Win32/Winsock subset the library is written against, emulated on POSIX.
// Included only through platform/Platform.h. Names, values and semantics
// follow Windows; see docs/PLATFORM.md for how event selection is emulated.
#ifndef TVK_PLATFORM_POSIX_POSIXAPI_H
#define TVK_PLATFORM_POSIX_POSIXAPI_H

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <pthread.h>
#include <sys/ioctl.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/types.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>

// ---- Basic types -----------------------------------------------------------

typedef int BOOL;
typedef unsigned char BYTE;
typedef unsigned short WORD;
typedef std::uint32_t DWORD;  // 32 bits as on Windows, whatever `long` is here
typedef DWORD* LPDWORD;
typedef unsigned int UINT;
typedef std::uintptr_t UINT_PTR;
typedef void* LPVOID;
typedef void* HANDLE;
typedef std::int32_t HRESULT;
typedef wchar_t WCHAR;
typedef char CHAR;
typedef const char* LPCSTR;
typedef char* LPSTR;
typedef const wchar_t* LPCWSTR;
typedef wchar_t* LPWSTR;

#ifndef TRUE
#define TRUE 1
#endif
#ifndef FALSE
#define FALSE 0
#endif
#define WINAPI
#define MAKEWORD(low, high) \
  (static_cast<WORD>((static_cast<BYTE>(low)) | (static_cast<WORD>(static_cast<BYTE>(high)) << 8)))

#define S_OK static_cast<HRESULT>(0)
#define S_FALSE static_cast<HRESULT>(1)
#define SUCCEEDED(hr) (static_cast<HRESULT>(hr) >= 0)
#define FAILED(hr) (static_cast<HRESULT>(hr) < 0)

#define INFINITE 0xFFFFFFFFu
#define WAIT_OBJECT_0 0u
#define WAIT_TIMEOUT 258u
#define WAIT_FAILED 0xFFFFFFFFu
#define MAXIMUM_WAIT_OBJECTS 64

#define CP_ACP 0u
#define CP_UTF8 65001u
#define MB_ERR_INVALID_CHARS 0x00000008u
#define WC_ERR_INVALID_CHARS 0x00000080u

#define COINIT_APARTMENTTHREADED 0x2
#define COINIT_MULTITHREADED 0x0

// ---- Critical sections (always recursive, as on Windows) ----------------------

struct CRITICAL_SECTION {
  pthread_mutex_t mutex;
};
typedef CRITICAL_SECTION* LPCRITICAL_SECTION;

void InitializeCriticalSection(CRITICAL_SECTION* section);
void EnterCriticalSection(CRITICAL_SECTION* section);
void LeaveCriticalSection(CRITICAL_SECTION* section);
void DeleteCriticalSection(CRITICAL_SECTION* section);

// ---- Events, threads and waits ---------------------------------------------

typedef DWORD(WINAPI* LPTHREAD_START_ROUTINE)(LPVOID parameter);

// Unnamed events only: `name` must be null. Security attributes are ignored.
HANDLE CreateEvent(void* attributes, BOOL manualReset, BOOL initialState, const char* name);
BOOL SetEvent(HANDLE event);
BOOL ResetEvent(HANDLE event);
// Closes an event or a thread handle. Closing the handle of a thread that is
// still running leaves the thread running (it is detached).
BOOL CloseHandle(HANDLE handle);

DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds);
// Wait-any only (waitAll must be FALSE); at most MAXIMUM_WAIT_OBJECTS handles.
DWORD WaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD milliseconds);

// `flags` must be 0 (no suspended start). The handle becomes signalled when
// the routine has returned.
HANDLE CreateThread(void* attributes, std::size_t stackSize, LPTHREAD_START_ROUTINE routine,
                    LPVOID parameter, DWORD flags, LPDWORD threadId);
DWORD GetCurrentThreadId();

// Milliseconds of a monotonic clock, truncated to 32 bits (wraps like Windows).
DWORD GetTickCount();
std::uint64_t GetTickCount64();
void Sleep(DWORD milliseconds);

// ---- Process-wide ------------------------------------------------------------

HRESULT CoInitializeEx(void* reserved, DWORD coInit);
void CoUninitialize();
// The debugger channel; here standard error, never the host's standard output.
void OutputDebugStringA(const char* text);

// Code pages 0 (the process's narrow encoding, taken as UTF-8) and 65001.
// Wide text is wchar_t as this platform defines it (UTF-32 on Linux).
int MultiByteToWideChar(UINT codePage, DWORD flags, const char* source, int sourceLength,
                        wchar_t* target, int targetLength);
int WideCharToMultiByte(UINT codePage, DWORD flags, const wchar_t* source, int sourceLength,
                        char* target, int targetLength, const char* defaultChar,
                        BOOL* usedDefaultChar);

// ---- Sockets -----------------------------------------------------------------

typedef UINT_PTR SOCKET;  // pointer-sized like Winsock's; the descriptor fits
#define INVALID_SOCKET static_cast<SOCKET>(~static_cast<SOCKET>(0))
#define SOCKET_ERROR (-1)

#define WSADESCRIPTION_LEN 256
#define WSASYS_STATUS_LEN 128
struct WSADATA {
  WORD wVersion;
  WORD wHighVersion;
  char szDescription[WSADESCRIPTION_LEN + 1];
  char szSystemStatus[WSASYS_STATUS_LEN + 1];
  unsigned short iMaxSockets;
  unsigned short iMaxUdpDg;
  char* lpVendorInfo;
};
typedef WSADATA* LPWSADATA;

#define FD_READ_BIT 0
#define FD_READ (1 << FD_READ_BIT)
#define FD_WRITE_BIT 1
#define FD_WRITE (1 << FD_WRITE_BIT)
#define FD_OOB_BIT 2
#define FD_OOB (1 << FD_OOB_BIT)
#define FD_ACCEPT_BIT 3
#define FD_ACCEPT (1 << FD_ACCEPT_BIT)
#define FD_CONNECT_BIT 4
#define FD_CONNECT (1 << FD_CONNECT_BIT)
#define FD_CLOSE_BIT 5
#define FD_CLOSE (1 << FD_CLOSE_BIT)
#define FD_MAX_EVENTS 10

struct WSANETWORKEVENTS {
  long lNetworkEvents;
  int iErrorCode[FD_MAX_EVENTS];
};
typedef WSANETWORKEVENTS* LPWSANETWORKEVENTS;

// Winsock error numbers.
#define WSABASEERR 10000
#define WSAEINTR 10004
#define WSAEBADF 10009
#define WSAEACCES 10013
#define WSAEFAULT 10014
#define WSAEINVAL 10022
#define WSAEMFILE 10024
#define WSAEWOULDBLOCK 10035
#define WSAEINPROGRESS 10036
#define WSAEALREADY 10037
#define WSAENOTSOCK 10038
#define WSAEDESTADDRREQ 10039
#define WSAEMSGSIZE 10040
#define WSAEPROTOTYPE 10041
#define WSAENOPROTOOPT 10042
#define WSAEPROTONOSUPPORT 10043
#define WSAESOCKTNOSUPPORT 10044
#define WSAEOPNOTSUPP 10045
#define WSAEPFNOSUPPORT 10046
#define WSAEAFNOSUPPORT 10047
#define WSAEADDRINUSE 10048
#define WSAEADDRNOTAVAIL 10049
#define WSAENETDOWN 10050
#define WSAENETUNREACH 10051
#define WSAENETRESET 10052
#define WSAECONNABORTED 10053
#define WSAECONNRESET 10054
#define WSAENOBUFS 10055
#define WSAEISCONN 10056
#define WSAENOTCONN 10057
#define WSAESHUTDOWN 10058
#define WSAETOOMANYREFS 10059
#define WSAETIMEDOUT 10060
#define WSAECONNREFUSED 10061
#define WSAELOOP 10062
#define WSAENAMETOOLONG 10063
#define WSAEHOSTDOWN 10064
#define WSAEHOSTUNREACH 10065
#define WSAENOTEMPTY 10066
#define WSAEPROCLIM 10067
#define WSAEUSERS 10068
#define WSAEDQUOT 10069
#define WSAESTALE 10070
#define WSAEREMOTE 10071
#define WSASYSNOTREADY 10091
#define WSAVERNOTSUPPORTED 10092
#define WSANOTINITIALISED 10093
#define WSAEDISCON 10101
#define WSASYSCALLFAILURE 10107
#define WSAHOST_NOT_FOUND 11001
#define WSATRY_AGAIN 11002
#define WSANO_RECOVERY 11003
#define WSANO_DATA 11004

// No-ops underneath: POSIX sockets need no start-up. wsaData is filled in.
int WSAStartup(WORD versionRequested, WSADATA* wsaData);
int WSACleanup();

// The thread's last socket error, translated from errno to a Winsock number
// (0 stays 0). WSASetLastError stores a Winsock number that reads back as is.
int WSAGetLastError();
void WSASetLastError(int error);
// The translation itself (exposed for tests and for error values that come
// from elsewhere, such as SO_ERROR).
int TvkWinsockErrorFromErrno(int posixError);

int closesocket(SOCKET s);
// Only FIONBIO is supported.
int ioctlsocket(SOCKET s, long command, u_long* argument);

// Ties the socket's network events in `networkEvents` (FD_*) to `event`, a
// manual- or auto-reset event, and makes the socket non-blocking. A null event
// with mask 0 unties it. Returns 0 or SOCKET_ERROR.
int WSAEventSelect(SOCKET s, HANDLE event, long networkEvents);
// Copies and clears the socket's recorded events and resets `event` if given.
int WSAEnumNetworkEvents(SOCKET s, HANDLE event, WSANETWORKEVENTS* networkEvents);

// Winsock-flavoured entry points with the same behaviour as their Windows
// namesakes: send never raises SIGPIPE, connect feeds the event selection,
// getsockopt reports SO_ERROR as a Winsock number.
int TvkSend(SOCKET s, const char* buffer, int length, int flags);
int TvkConnect(SOCKET s, const sockaddr* address, int addressLength);
int TvkGetSockOpt(SOCKET s, int level, int name, char* value, int* valueLength);
int TvkGetSockOpt(SOCKET s, int level, int name, char* value, socklen_t* valueLength);

// Winsock passes address lengths as int.
int getsockname(SOCKET s, sockaddr* address, int* addressLength);
SOCKET accept(SOCKET s, sockaddr* address, int* addressLength);
int recvfrom(SOCKET s, char* buffer, int length, int flags, sockaddr* from, int* fromLength);

#define send(s, buffer, length, flags) TvkSend((s), (buffer), (length), (flags))
#define connect(s, address, addressLength) TvkConnect((s), (address), (addressLength))
#define getsockopt(s, level, name, value, valueLength) \
  TvkGetSockOpt((s), (level), (name), (value), (valueLength))

#endif  // TVK_PLATFORM_POSIX_POSIXAPI_H
