/*
 * Keeps the network user agent and four integer network options in globals behind one mutex,
 * copied in and out under it; an option outside snoPlaylist to snoReadTimeoutMs is ignored when
 * set and reads as 0.
 */
#include "platform/sound/sound_config.h"

#include <mutex>

namespace {

std::mutex gConfigLock;  // guards gNetworkAgent and gNet
QByteArray gNetworkAgent;
int gNet[4] = {0, 1, 5000, 10000};  // by TSoundNetOption

}  // namespace

void SetNetworkUserAgent(const QByteArray& agent) {
  std::lock_guard lock(gConfigLock);
  gNetworkAgent = agent;
}

QByteArray NetworkUserAgent() {
  std::lock_guard lock(gConfigLock);
  return gNetworkAgent;
}

void SoundSetNetConfig(TSoundNetOption option, int value) {
  if (option < 0 || option > snoReadTimeoutMs) return;
  std::lock_guard lock(gConfigLock);
  gNet[option] = value;
}

int SoundGetNetConfig(TSoundNetOption option) {
  if (option < 0 || option > snoReadTimeoutMs) return 0;
  std::lock_guard lock(gConfigLock);
  return gNet[option];
}
