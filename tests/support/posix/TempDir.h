// A temporary directory that removes itself, and the per-build cache directory.
#ifndef TVK_TESTS_SUPPORT_POSIX_TEMPDIR_H
#define TVK_TESTS_SUPPORT_POSIX_TEMPDIR_H

#include <string>

namespace tvktest {

class TempDir {
 public:
  TempDir();   // a fresh directory under $TMPDIR (or /tmp)
  ~TempDir();  // removes it with everything inside
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  bool Valid() const { return !path_.empty(); }
  const std::string& Path() const { return path_; }
  std::string File(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// A directory beside the running test program (so inside the build directory)
// for generated media that later runs reuse; created on first use.
std::string BuildCacheDir();

bool WriteTextFile(const std::string& path, const std::string& text);
bool ReadWholeFile(const std::string& path, std::string* bytes);
bool FileExists(const std::string& path);

}  // namespace tvktest

#endif  // TVK_TESTS_SUPPORT_POSIX_TEMPDIR_H
