// Checks that need the POSIX socket layer's exact Winsock semantics, which wine
// does not reproduce (it reports a reset as a plain close): kept in the
// POSIX-only program.
#include <gtest/gtest.h>

#include <vector>

#include "support/RtmpClientFixture.h"

namespace tvktest {
namespace {

using RtmpPosixReset = RtmpScriptedTest;

TEST_F(RtmpPosixReset, ResetByServerIsDisconnectedError) {
  void* h = CreateClient("live/cam1");
  ASSERT_NE(h, nullptr);
  ConfigureAudioVideo(h);
  ASSERT_TRUE(StartPublishing(h));
  server_.Post([](RtmpScriptServer::Session& s) { s.Reset(); });
  ASSERT_TRUE(events_.WaitForCount(TVK_EVENT_DISCONNECTED_ERROR, 1, kStepWait))
      << EventCodesText(events_.Codes());
  EXPECT_EQ(events_.Codes(), std::vector<int>({TVK_EVENT_CONNECTED, TVK_EVENT_DISCONNECTED_ERROR}));
}

}  // namespace
}  // namespace tvktest
