// An input file read from the start in blocks (read() into the caller's
// buffer; ReadFile on Windows), the source of a CByteWindow. One
// implementation file per OS (posix/, win/).
#ifndef TVKCAST_INPUTFILE_H
#define TVKCAST_INPUTFILE_H

#include <cstddef>
#include <cstdint>
#include <string>

#include "ByteWindow.h"

namespace tvkcast {

class CInputFile : public IByteReader {
 public:
  CInputFile() = default;
  ~CInputFile() override { Close(); }
  CInputFile(const CInputFile&) = delete;
  CInputFile& operator=(const CInputFile&) = delete;

  // On failure error says why ("cannot open 'x': No such file or directory",
  // "cannot read 'x': Is a directory").
  bool Open(const std::string& path, std::string& error);
  void Close();

  long Read(uint8_t* buffer, size_t size) override;
  bool Rewind() override;
  bool CanRewind() const override { return m_seekable; }
  // "cannot read 'x': <reason>" after a failed Read or Rewind.
  std::string Error() const override { return m_error; }

 private:
  void SetError(const std::string& reason) { m_error = "cannot read '" + m_path + "': " + reason; }

  std::string m_path;
  std::string m_error;
  intptr_t m_handle = -1;   // the descriptor, or the HANDLE on Windows
  bool m_seekable = false;  // a file on disk, not a pipe
};

}  // namespace tvkcast

#endif  // TVKCAST_INPUTFILE_H
