// A whole input file as one read-only byte range: mapped where the system
// allows it (no copy out of the page cache, no zero-filled buffer to touch
// first), read into memory otherwise (pipes, special files). One
// implementation file per OS (posix/, win/).
#ifndef TVKCAST_FILEVIEW_H
#define TVKCAST_FILEVIEW_H

#include <cstddef>
#include <cstdint>
#include <string>

namespace tvkcast {

class CFileView {
 public:
  CFileView() = default;
  ~CFileView() { Close(); }
  CFileView(CFileView&& other) noexcept { Swap(other); }
  CFileView& operator=(CFileView&& other) noexcept {
    Close();
    Swap(other);
    return *this;
  }
  CFileView(const CFileView&) = delete;
  CFileView& operator=(const CFileView&) = delete;

  // On failure error says why ("cannot open 'x': No such file or directory",
  // "cannot read 'x': Is a directory").
  bool Open(const std::string& path, std::string& error);
  void Close();

  const uint8_t* data() const { return m_data; }
  size_t size() const { return m_size; }
  bool empty() const { return m_size == 0; }

 private:
  void Swap(CFileView& other) noexcept {
    std::swap(m_data, other.m_data);
    std::swap(m_size, other.m_size);
    std::swap(m_mapped, other.m_mapped);
  }

  const uint8_t* m_data = nullptr;
  size_t m_size = 0;
  bool m_mapped = false;  // else m_data is from new[] (or null)
};

}  // namespace tvkcast

#endif  // TVKCAST_FILEVIEW_H
