#pragma once

// What the batch tests share: generated audio and the per-track
// information in the track database of a temporary data folder.
#include <gtest/gtest.h>

#include <QFile>
#include <cmath>

#include "audio/measure_fixtures.h"
#include "foundation/BaseType.h"
#include "foundation/com_paths.h"
#include "foundation/hx_thread.h"
#include "store/TagEdit.h"
#include "support/msgbox_recorder.h"
#include "support/temp_dir.h"
#include "support/test_printers.h"
#include "support/wav_writer.h"

/// The shared fixtures: "framed" is 2 s silence, 5 s tone at 0.5, 3 s
/// silence; "tone-6" a 997 Hz sine at -6 dBFS (-6 LUFS); "drums120" a 70 s
/// drum loop at 120 BPM; "drums59" one too short for a tempo.
inline QString BatchFixture(const char* name) {
  const QString dir = SharedFixtureDir(QStringLiteral("batch"), QStringLiteral("1"), [](const QString& d) {
    TTestAudio framed;
    // 441 Hz starts and ends on a zero crossing at whole 10 ms.
    framed.Silence(2).Tone(5, 441, 0.5).Silence(3);
    WriteWavFile(d + QStringLiteral("/framed.wav"), framed);
    TTestAudio tone;
    tone.Rate = 48000;
    tone.Tone(10, 997, std::pow(10.0, -6.0 / 20));
    WriteWavFile(d + QStringLiteral("/tone-6.wav"), tone, weFloat32);
    WriteWavFile(d + QStringLiteral("/drums120.wav"), DrumTrack(70, 120));
    WriteWavFile(d + QStringLiteral("/drums59.wav"), DrumTrack(59, 120));
  });
  return dir + u'/' + QString::fromLatin1(name) + QStringLiteral(".wav");
}

/// A data folder whose track database keeps the per-track information;
/// every box recorded. Files are copied in so that each test writes its own.
class TBatchStore {
public:
  explicit TBatchStore(int answer = IDOK) : FBoxes(answer) {
    SetDataFolder(FData.Path());
    InitStoreUnits();
    TDatabaseParams p;
    p.Init();
    p.DBPath = FData.File(QStringLiteral("tracks.db"));
    p.UsrDir = DataFolder();
    InitAdditionalInfoStorage(aiSQLite, p);
    // The tag library is not needed for per-track information alone.
    FBoxes.Boxes.clear();
  }
  ~TBatchStore() {
    EXPECT_TRUE(FinishBackgroundTerminators(std::chrono::seconds(10)));
    DoneStoreUnits();
  }

  QString Copy(const char* fixture, const QString& as) const {
    const QString target = FData.File(as);
    QFile::remove(target);
    EXPECT_TRUE(QFile::copy(BatchFixture(fixture), target));
    return target;
  }
  static TPlaylistEntry Stored(const QString& fn) {
    TPlaylistEntry e;
    EXPECT_TRUE(ReadTrackInfo(fn, e, kReadInfoOnly) & trAdd) << fn.toStdString();
    return e;
  }
  static void Store(const QString& fn, const TPlaylistEntry& e) {
    ASSERT_TRUE(WriteTrackInfo(fn, e, kWriteInfoOnly) & trAdd) << fn.toStdString();
  }

  TTestDir FData;
  TMsgBoxRecorder FBoxes;
};
