/*
 * Gives read-only access to a whole file's bytes. A non-empty regular file is mapped, while
 * anything else (an empty file, a pipe, a device, or a failed map) is read into a heap buffer by
 * ReadAll. m_mapped records which was used, so Close knows whether to unmap or delete[], and Open
 * calls Close first so one view can be reopened.
 */
#include "FileView.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <new>
#include <utility>

namespace tvkcast {

namespace {

// What cannot be mapped (a pipe, a character device) is read in growing steps.
bool ReadAll(int fd, uint8_t*& data, size_t& size) {
  // The buffer starts at 1 MiB and doubles whenever it fills, so a 3 MiB pipe grows it to 1, 2,
  // then 4 MiB; a read returning 0 marks the end.
  size_t capacity = 1 << 20;
  uint8_t* buffer = new (std::nothrow) uint8_t[capacity];
  size_t used = 0;
  while (buffer != nullptr) {
    const ssize_t got = read(fd, buffer + used, capacity - used);
    // A read interrupted by a signal is retried, not treated as a failure.
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) break;
    if (got == 0) {
      data = buffer;
      size = used;
      return true;
    }
    used += static_cast<size_t>(got);
    if (used == capacity) {
      uint8_t* bigger = new (std::nothrow) uint8_t[capacity * 2];
      if (bigger != nullptr) std::memcpy(bigger, buffer, used);
      delete[] buffer;
      buffer = bigger;
      capacity *= 2;
      // Sets errno so that Open's strerror message names the allocation failure.
      if (buffer == nullptr) errno = ENOMEM;
    }
  }
  // errno is kept across delete[] so that Open's message still shows the read's cause.
  const int saved = errno;
  delete[] buffer;
  errno = saved;
  return false;
}

}  // namespace

bool CFileView::Open(const std::string& path, std::string& error) {
  Close();
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    error = "cannot open '" + path + "': " + std::strerror(errno);
    return false;
  }
  struct stat st;
  bool ok = fstat(fd, &st) == 0;
  // A directory opens with O_RDONLY but holds no data to read, so it is reported as EISDIR.
  if (ok && S_ISDIR(st.st_mode)) {
    errno = EISDIR;
    ok = false;
  }
  if (ok && S_ISREG(st.st_mode) && st.st_size > 0) {
    // Populated at once: the pages come straight from the page cache.
    void* p = mmap(nullptr, static_cast<size_t>(st.st_size), PROT_READ, MAP_PRIVATE | MAP_POPULATE,
                   fd, 0);
    // A failed map leaves m_mapped false, and the file falls through to ReadAll.
    if (p != MAP_FAILED) {
      m_data = static_cast<const uint8_t*>(p);
      m_size = static_cast<size_t>(st.st_size);
      m_mapped = true;
    }
  }
  if (ok && !m_mapped) {
    uint8_t* data = nullptr;
    size_t size = 0;
    ok = ReadAll(fd, data, size);
    m_data = data;
    m_size = size;
  }
  // At this point errno still holds the cause, from fstat, the EISDIR case or ReadAll.
  if (!ok) error = "cannot read '" + path + "': " + std::strerror(errno);
  close(fd);
  return ok;
}

void CFileView::Close() {
  if (m_mapped) {
    munmap(const_cast<uint8_t*>(m_data), m_size);
  } else {
    delete[] m_data;
  }
  m_data = nullptr;
  m_size = 0;
  m_mapped = false;
}

}  // namespace tvkcast
