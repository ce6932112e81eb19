/*
 * Creates temporary directories that remove themselves, finds a cache directory beside the running
 * test program, and offers small helpers to read, write and test for whole files. A TempDir keeps
 * a path only when mkdtemp succeeded, so an empty path marks failure and also keeps the destructor
 * from walking anything.
 */
#include "support/posix/TempDir.h"

#include <ftw.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>

namespace tvktest {
namespace {

// Returns 0 even when remove fails, so the walk carries on over the remaining entries.
int RemoveEntry(const char* path, const struct stat*, int, struct FTW*) {
  remove(path);
  return 0;
}

}  // namespace

TempDir::TempDir() {
  const char* base = getenv("TMPDIR");
  std::string pattern = std::string(base && *base ? base : "/tmp") + "/tvk-test-XXXXXX";
  // mkdtemp overwrites the X characters in the buffer itself, so the edited pattern is the new
  // directory's path.
  if (mkdtemp(&pattern[0])) path_ = pattern;
}

TempDir::~TempDir() {
  // FTW_DEPTH visits a directory's contents before the directory, so each directory is already
  // empty when remove reaches it; FTW_PHYS does not follow symbolic links.
  if (!path_.empty()) nftw(path_.c_str(), RemoveEntry, 16, FTW_DEPTH | FTW_PHYS);
}

std::string BuildCacheDir() {
  char exe[PATH_MAX];
  // One byte is kept free for the terminator, which readlink does not write; if readlink fails,
  // the cache goes under /tmp.
  ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
  std::string dir = "/tmp";
  if (n > 0) {
    exe[n] = 0;
    dir = exe;
    dir = dir.substr(0, dir.find_last_of('/'));
  }
  dir += "/tvk-media-cache";
  // The mkdir result is ignored, so a directory left by an earlier run is reused.
  mkdir(dir.c_str(), 0755);
  return dir;
}

bool WriteTextFile(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
  return static_cast<bool>(out);
}

bool ReadWholeFile(const std::string& path, std::string* bytes) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream buf;
  buf << in.rdbuf();
  *bytes = buf.str();
  return true;
}

bool FileExists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

}  // namespace tvktest
