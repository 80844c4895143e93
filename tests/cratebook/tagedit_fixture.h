#pragma once

// Real audio files of each format the editor writes (made once by ffmpeg),
// the real tag library and the track database on SQLite in a temporary
// data folder, with every message box recorded and answered.
#include <gtest/gtest.h>

#include <QBuffer>
#include <QFile>
#include <QFileInfo>

#include "foundation/com_paths.h"
#include "store/TagEdit.h"
#include "store/Tagger.h"
#include "store/db_sqlite.h"
#include "support/msgbox_recorder.h"
#include "support/temp_dir.h"
#include "support/test_printers.h"
#include "support/wav_writer.h"

namespace {

inline const char* const kTagEditFormats[] = {"mp3", "flac", "ogg", "m4a"};

/// Picture bytes as a tag holds them: a JPEG's start and end markers
/// around a body the tag library never decodes.
inline QByteArray FakeJpeg(char fill) {
  return QByteArray("\xFF\xD8\xFF\xE0", 4) + QByteArray(64, fill) + QByteArray("\xFF\xD9", 2);
}

inline QString TagEditFixtureDir() {
  return SharedFixtureDir(QStringLiteral("tagedit"), QStringLiteral("1"), [](const QString& dir) {
    const QString wav = dir + QStringLiteral("/base.wav");
    WriteWavFile(wav, TTestAudio().Tone(0.3, 440));
    ConvertWithFfmpeg(wav, dir + QStringLiteral("/base.mp3"), {QStringLiteral("-c:a"), QStringLiteral("libmp3lame")});
    ConvertWithFfmpeg(wav, dir + QStringLiteral("/base.flac"), {QStringLiteral("-c:a"), QStringLiteral("flac")});
    ConvertWithFfmpeg(wav, dir + QStringLiteral("/base.ogg"), {QStringLiteral("-c:a"), QStringLiteral("libvorbis")});
    ConvertWithFfmpeg(wav, dir + QStringLiteral("/base.m4a"), {QStringLiteral("-c:a"), QStringLiteral("aac")});
  });
}

class TagEditFixture : public ::testing::Test {
protected:
  void SetUp() override {
    SetDataFolder(FDir.Path());
    SetTagLibFolder(QStringLiteral(KESTROVA_TAGLIB_DIR));
    InitStoreUnits();
    TDatabaseParams p;
    p.Init();
    p.DBPath = FDir.File(QStringLiteral("tracks.db"));
    p.UsrDir = DataFolder();
    InitAdditionalInfoStorage(aiSQLite, p);
    SetTagEditorParams(TTagEditorParams::Create(QString(), false, false, false));
    ASSERT_TRUE(dmSQLite.load() && dmSQLite.load()->PingResult());
  }
  void TearDown() override {
    DoneStoreUnits();
    SetTagLibFolder(QString());
  }

  /// A fresh writable copy of the format's file, tagged with title and artist.
  QString Track(const QString& ext, const QString& name, const QString& title = QString(),
                const QString& artist = QString()) {
    const QString fn = FDir.File(name + u'.' + ext);
    QFile::remove(fn);
    const QString base = ext == u"wav" ? TagEditFixtureDir() + QStringLiteral("/base.wav")
                                       : TagEditFixtureDir() + QStringLiteral("/base.") + ext;
    EXPECT_TRUE(QFile::copy(base, fn)) << base.toStdString();
    QFile(fn).setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    if (!title.isEmpty() || !artist.isEmpty()) {
      TPlaylistEntry e;
      e.Title = title;
      e.Artist = artist;
      e.Rating = 4;
      e.Intro = 1500;
      EXPECT_TRUE(WriteTrackInfo(fn, e, kWriteTagsAndInfo).testFlag(trTag));
    }
    return fn;
  }

  /// The file's tags and information as the store reads them now; picture,
  /// when given, gets its artwork.
  static TPlaylistEntry Read(const QString& fn, QByteArray* picture = nullptr) {
    TPlaylistEntry e;
    QBuffer stream;
    stream.open(QIODevice::ReadWrite);
    (void)ReadTrackInfo(fn, e, kReadTagsAndInfo, picture ? &stream : nullptr);
    if (picture) *picture = stream.data();
    return e;
  }

  /// The database copy of fn's information; Intro -2 when there is none.
  static TPlaylistEntry DbCopy(const QString& fn) {
    TPlaylistEntry t;
    bool valid = false;
    TdmSQLite& db = *dmSQLite.load();
    const int64_t id = db.GetTrackId(fn, false);
    if (id == -1 || !db.GetTrackParams(id, t, valid) || !valid) t.Intro = -2;
    return t;
  }

  TTestDir FDir;
  TMsgBoxRecorder FBoxes{IDYES};
};

}  // namespace
