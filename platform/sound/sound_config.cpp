#include "platform/sound/sound_config.h"

#include <mutex>

namespace {

std::mutex gConfigLock;  // guards gNetworkAgent
QByteArray gNetworkAgent;

}  // namespace

void SetNetworkUserAgent(const QByteArray& agent) {
  std::lock_guard lock(gConfigLock);
  gNetworkAgent = agent;
}

QByteArray NetworkUserAgent() {
  std::lock_guard lock(gConfigLock);
  return gNetworkAgent;
}
