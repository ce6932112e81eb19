/*
 * Wraps a file descriptor for streaming reads. Open records the path and whether the input is a
 * regular file, which is what makes it seekable. Read returns byte counts, 0 at the end and -1
 * after SetError. Rewind seeks back to offset 0.
 */
#include "InputFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace tvkcast {

bool CInputFile::Open(const std::string& path, std::string& error) {
  Close();
  m_path = path;
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    error = "cannot open '" + path + "': " + std::strerror(errno);
    return false;
  }
  struct stat st;
  if (fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
    error = "cannot read '" + path + "': " + std::strerror(S_ISDIR(st.st_mode) ? EISDIR : errno);
    close(fd);
    return false;
  }
  // This is only advice and its result is ignored, so inputs that do not support it still open.
  posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);  // read ahead further
  m_handle = fd;
  m_seekable = S_ISREG(st.st_mode);
  return true;
}

void CInputFile::Close() {
  if (m_handle >= 0) close(static_cast<int>(m_handle));
  m_handle = -1;
}

long CInputFile::Read(uint8_t* buffer, size_t size) {
  for (;;) {
    const ssize_t got = read(static_cast<int>(m_handle), buffer, size);
    if (got >= 0) return static_cast<long>(got);
    // An interrupted read is retried instead of being reported as an error.
    if (errno == EINTR) continue;
    SetError(std::strerror(errno));
    return -1;
  }
}

bool CInputFile::Rewind() {
  if (lseek(static_cast<int>(m_handle), 0, SEEK_SET) == 0) return true;
  SetError(std::string("cannot go back to its start: ") + std::strerror(errno));
  return false;
}

}  // namespace tvkcast
