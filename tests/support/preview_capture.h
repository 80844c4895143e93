#pragma once

// The editors' preview output (logical output 2) on a test-clocked capture
// device, every other output unused, for tests that hear what a preview
// plays; and what a substitute host was told about previews. Header only:
// its users link the audio engine. Main thread of the test.
#include <QCoreApplication>
#include <QJsonObject>
#include <QList>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "audio/audio_playback.h"
#include "foundation/com_bootstrap.h"
#include "foundation/hx_mainthread.h"
#include "foundation/kv_systemsettings.h"
#include "platform/sound/sound_backend.h"
#include "platform/sound/sound_output.h"
#include "platform/sound/sound_sync.h"
#include "support/hostsim_client.h"

class TPreviewCapture {
public:
  /// name: the device's, unique per test; captureFile: where what it pulls
  /// goes; bufferMs, when not 0: output 2's buffer, which the device renders
  /// ahead from its opening on.
  TPreviewCapture(const QString& name, const QString& captureFile, int rate, int32_t bufferMs = 0) : FRate(rate) {
    TVirtualSoundBackend::TOptions o;
    o.Name = name;
    o.TestClock = true;
    o.CaptureFile = captureFile;
    FDevice = std::make_shared<TVirtualSoundBackend>(o);
    SoundSetDefaultDevice(FDevice);
    TOutputDevice& out2 = SystemIni().OutputDevice[2];
    FSaved = {out2.Method, out2.DeviceID, out2.DeviceName2, out2.SampleFreq, out2.BufSize};
    out2.Method = kDevMethodOwn;
    out2.DeviceID = QStringLiteral(":default");
    out2.DeviceName2.clear();
    out2.SampleFreq = rate;
    if (bufferMs > 0) {
      out2.BufSize = bufferMs;
      FBufferSet = SoundSetConfig(kSoundConfigBuffer, uint32_t(bufferMs));
    }
    for (int i = 0; i < SystemIni().OutputDevice.Count(); ++i) {
      FSavedTypes.push_back(SystemIni().OutputDevice[i].DevType);
      if (i != 2) SystemIni().OutputDevice[i].DevType = odNotUsed;
    }
  }
  /// Whatever played on the device must be gone by now.
  ~TPreviewCapture() {
    SoundSetDefaultDevice(nullptr);
    SoundSyncWaitIdle();
    TOutputDevice& out2 = SystemIni().OutputDevice[2];
    out2.Method = FSaved.Method;
    out2.DeviceID = FSaved.DeviceID;
    out2.DeviceName2 = FSaved.DeviceName2;
    out2.SampleFreq = FSaved.SampleFreq;
    out2.BufSize = FSaved.BufSize;
    if (FBufferSet) (void)SoundSetConfig(kSoundConfigBuffer, 500);
    for (size_t i = 0; i < FSavedTypes.size(); ++i) SystemIni().OutputDevice[int(i)].DevType = FSavedTypes[i];
  }
  TPreviewCapture(const TPreviewCapture&) = delete;
  TPreviewCapture& operator=(const TPreviewCapture&) = delete;

  [[nodiscard]] TVirtualSoundBackend& Device() const { return *FDevice; }

  /// Plays the device in 10 ms steps, the event loop turning, until done
  /// or maxMs of device time.
  template <class F>
  bool Until(F done, int maxMs = 10000) {
    for (int ms = 0; ms < maxMs; ms += 10) {
      if (done()) return true;
      if (!FDevice->Advance(FRate / 100)) return false;
      (void)SoundSyncWaitIdle();
      (void)WaitForMainThreadWork([] { return !TPlaybackEngine::CheckQueuedEvents(); }, std::chrono::seconds(5));
      CheckSynchronize();
      QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return done();
  }

private:
  int FRate;
  std::shared_ptr<TVirtualSoundBackend> FDevice;
  struct {
    int32_t Method;
    QString DeviceID;
    QString DeviceName2;
    int32_t SampleFreq;
    int32_t BufSize;
  } FSaved;
  bool FBufferSet = false;
  std::vector<TOutputDevType> FSavedTypes;
};

/// The wParams of MSG_PRELISTEN_STATE the host got, in order.
inline QList<int> PrelistenStates(const THostSimClient& host) {
  QList<int> r;
  for (const QJsonObject& e : host.Received())
    if (e.value(QStringLiteral("name")).toString() == QStringLiteral("MSG_PRELISTEN_STATE"))
      r << e.value(QStringLiteral("wParam")).toInt();
  return r;
}
