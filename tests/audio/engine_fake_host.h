#pragma once

#include <QString>
#include <QStringList>
#include <vector>

#include "audio/audio_playback.h"
#include "foundation/kv_playersettings.h"

/// The controller as the engines see it: full volume, no microphone, and
/// every state change, log line and report recorded.
class TFakeEngineHost : public IStreamOwner, public IPlaybackEngineHost {
public:
  double StreamGain() const override { return 0; }
  double StreamVolume() const override { return 100; }
  double StreamMicAtt() const override { return 0; }
  double StreamGainVT() const override { return 0; }
  bool StreamMute() const override { return false; }
  int CurrentTrackItemId() const override { return -1; }
  TMicrophoneBase* Microphone() const override { return nullptr; }

  const TPlayerSettings& EnginePlayerSettings() const override { return Settings; }
  bool MixDown() const override { return false; }
  void PlaybackStateChange(TPlaybackEngine* e) override { States.push_back(e->PlaybackState()); }
  void DebugLog(const QString& text) override { Log << text; }
  void ReportEvent(const QString& text, int type) override { Reports << QStringLiteral("%1:%2").arg(type).arg(text); }
  HWND Wnd() const override { return 0; }
  bool VoicetrackNow() const override { return Voicetrack; }

  TPlayerSettings Settings;
  bool Voicetrack = false;
  std::vector<TPlaybackState> States;
  QStringList Log, Reports;
};
