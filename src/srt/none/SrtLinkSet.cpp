// A build without libsrt: srt:// destinations are refused at create.
#include "srt/SrtLinkSet.h"

struct CSrtLinkSet::Impl {};

CSrtLinkSet::CSrtLinkSet() = default;

CSrtLinkSet::~CSrtLinkSet() = default;

bool CSrtLinkSet::IsAvailable() {
  return false;
}

// Every Add fails: why carries the reason, and systemError 0 marks that no system call was behind
// the refusal.
bool CSrtLinkSet::Add(const SrtLinkConfig&, std::string& why, int& systemError) {
  systemError = 0;
  why = "this build of the library has no SRT (libsrt was not found when it was built)";
  return false;
}

// Start succeeds with nothing to run, since Add never keeps a link; Count stays 0, so no index can
// reach SendFrame or GetStats.
bool CSrtLinkSet::Start(EventCallback, void*, std::string&) {
  return true;
}

void CSrtLinkSet::Stop() {}

size_t CSrtLinkSet::Count() const {
  return 0;
}

void CSrtLinkSet::SendFrame(size_t, const unsigned char*, size_t, bool, bool) {}

bool CSrtLinkSet::GetStats(size_t, SrtLinkStats&) const {
  return false;
}
