// Tags through the helper process: the real helper on the real tag
// library, and a scripted helper for the faults.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QtEndian>
#include <QtTest/QTest>
#include <atomic>
#include <csignal>
#include <thread>
#include <unistd.h>

#include "store/TagEdit.h"
#include "store/Tagger.h"
#include "store/TaggerExternal.h"
#include "support/temp_dir.h"
#include "support/test_printers.h"

namespace {

/// A stereo 16-bit 44.1 kHz WAV of 0.1 s silence, without tags.
QByteArray MakeWav() {
  const uint32_t dataBytes = 4410 * 4;
  QByteArray b;
  auto le = [&b](uint32_t v, int n) {
    for (int i = 0; i < n; ++i) b.append(char(v >> (8 * i)));
  };
  b.append("RIFF");
  le(36 + dataBytes, 4);
  b.append("WAVEfmt ");
  le(16, 4);
  le(1, 2);
  le(2, 2);
  le(44100, 4);
  le(44100 * 4, 4);
  le(4, 2);
  le(16, 2);
  b.append("data");
  le(dataBytes, 4);
  b.append(QByteArray(int(dataBytes), '\0'));
  return b;
}

bool ProcessGone(pid_t pid) {
  if (kill(pid, 0) != 0) return true;
  QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
  if (!stat.open(QIODevice::ReadOnly)) return true;
  const QByteArray s = stat.readAll();
  const qsizetype p = s.lastIndexOf(')');
  return p >= 0 && s.mid(p + 2, 1) == "Z";  // a zombie has ended
}

bool WaitGone(pid_t pid, int timeoutMs = 5000) {
  return QTest::qWaitFor([pid] { return ProcessGone(pid); }, timeoutMs);
}

/// The protocol's waits made roomy: a sanitizer build on a busy machine
/// takes over a second to start a helper. dataMs stays short where a test
/// needs the reply wait to run out.
THelperTimings RoomyTimings(unsigned dataMs = 5000) {
  THelperTimings t;
  t.PingMs = 5000;
  t.IdleWaitMs = 20000;
  t.SendMs = 5000;
  t.ConnectMs = 5000;
  t.DataMs = dataMs;
  return t;
}

/// The strings of one direct call of an entry point.
struct TReadSlots {
  ~TReadSlots() {
    for (BSTR s : S) SysFreeString(s);
  }
  TTaggerData Data(bool picture) {
    return {picture ? -1 : 0, &S[0], &S[1], &S[2], &S[3], &S[4], &S[5], &Year, &Track, &S[6],
            &S[7], &S[8], &S[9], &S[10], &S[11], &S[12], &S[13]};
  }
  QString Title() const { return S[3] ? QString::fromUtf16(S[3], SysStringLen(S[3])) : QString(); }
  BSTR S[14] = {};
  uint32_t Year = 0, Track = 0;
};

int32_t ReadDirect(TTagLibLoaderBase& loader, const QString& fileName, TReadSlots& rec, bool picture = false) {
  BSTR fn = SysAllocStringLen(reinterpret_cast<const char16_t*>(fileName.utf16()), uint32_t(fileName.size()));
  const int32_t r = loader.ReadTag(fn, rec.Data(picture));
  SysFreeString(fn);
  return r;
}

QString ReadTitle(TTagLibLoaderBase& loader, const QString& fileName, int32_t& result) {
  TReadSlots rec;
  result = ReadDirect(loader, fileName, rec);
  return rec.Title();
}

}  // namespace

// ---- The real helper ----

class RealHelper : public ::testing::Test {
protected:
  void SetUp() override {
    SetTagLibFolder(QStringLiteral(KESTROVA_TAGLIB_DIR));
    SetMultipleArtistSeparator(QStringLiteral("; "));
    SetTagHelperFlag(true);
    RegisterTagLibExternal();
    InitTagLibLoader();
    // Registered as the programs register it; then the same helper with
    // the roomy waits.
    ASSERT_NE(dynamic_cast<TTagLibExternal*>(&GetTagLibLoader()), nullptr);
    ASSERT_EQ(static_cast<TTagLibExternal&>(GetTagLibLoader()).Helper().CmdLine().value(0),
              QStringLiteral(KESTROVA_TAGLIB_DIR "/kestrova_helper"));
    FreeTagLibLoader();
    SetTagLibExternalFactory([] {
      return std::make_unique<TTagLibExternal>(
          QStringList{QStringLiteral(KESTROVA_TAGLIB_DIR "/kestrova_helper"), QStringLiteral("--info"),
                      QLatin1String(kHelperWndPlaceholder)},
          RoomyTimings());
    });
    InitTagLibLoader();
  }
  void TearDown() override {
    FreeTagLibLoader();
    SetTagLibExternalFactory({});
    SetTagHelperFlag(false);
    SetTagLibFolder(QString());
    SetMultipleArtistSeparator(QStringLiteral(", "));
  }
  TTestDir FDir;
};

TEST_F(RealHelper, WritesAndReadsTagsOfAFixture) {
  const QString fn = FDir.Write(QStringLiteral("t\u00ebst \u266b.wav"), MakeWav());

  auto w = TTagLibTagger::Create();
  w->Title = QStringLiteral("Gr\u00fc\u00dfe");
  w->Artist = QStringLiteral("Anna; Bo");
  w->Album = QStringLiteral("Album");
  w->Year = QStringLiteral("2021");
  w->TrackNumber = QStringLiteral("7");
  w->Composer = QStringLiteral("\u00c9mile");
  ASSERT_TRUE(w->SaveToFile(fn));

  auto r = TTagLibTagger::Create();
  ASSERT_TRUE(r->ReadFromFile(fn));
  EXPECT_EQ(r->Title, QStringLiteral("Gr\u00fc\u00dfe"));
  EXPECT_EQ(r->Artist, QStringLiteral("Anna; Bo"));
  EXPECT_EQ(r->Album, QStringLiteral("Album"));
  EXPECT_EQ(r->Year, QStringLiteral("2021"));
  EXPECT_EQ(r->TrackNumber, QStringLiteral("7"));
  EXPECT_EQ(r->Composer, QStringLiteral("\u00c9mile"));

  int length = -1, bitrate = -1, rate = -1, channels = -1;
  EXPECT_EQ(TagLibReadAudioProperties(fn, length, bitrate, rate, channels), 0);
  EXPECT_EQ(rate, 44100);
  EXPECT_EQ(channels, 2);
  EXPECT_EQ(length, 100);

  // Artwork cannot be written through the helper.
  QBuffer png;
  png.setData(QByteArray("\x89PNG\r\n\x1a\n", 8));
  w->SetPicture(&png);
  EXPECT_FALSE(w->SaveArtwork(fn));
}

// The program holds the track while the helper writes it on the program's
// behalf: the helper never waits for that lock (it would wait for its own
// caller), and the file the helper leaves in the track's place is the
// program's to hold before the rows.
TEST_F(RealHelper, ATagWriteWhoseProgramHoldsTheTrackIsMadeWithoutWaiting) {
  const QString fn = FDir.Write(QStringLiteral("held.wav"), MakeWav());
  const TTrackWriteLock lock(fn);
  ASSERT_TRUE(lock.Ok());
  auto w = TTagLibTagger::Create();
  w->Title = QStringLiteral("Held");
  w->Comment = QString(5000, QLatin1Char('c'));  // more than the file has room for
  ASSERT_TRUE(w->SaveToFile(fn)) << w->SaveError.toStdString();
  EXPECT_NE(TTrackWriteLock::Follow(fn), TTrackWriteLock::TFollow::Overtaken);
  auto r = TTagLibTagger::Create();
  ASSERT_TRUE(r->ReadFromFile(fn));
  EXPECT_EQ(r->Title, QStringLiteral("Held"));
}

TEST_F(RealHelper, AMissingFileFailsThatReadOnly) {
  auto r = TTagLibTagger::Create();
  EXPECT_FALSE(r->ReadFromFile(FDir.File(QStringLiteral("missing.mp3"))));
  const QString fn = FDir.Write(QStringLiteral("a.wav"), MakeWav());
  EXPECT_TRUE(r->ReadFromFile(fn));
}

// ---- The scripted helper ----

class FakeHelper : public ::testing::Test {
protected:
  /// A loader on the fake helper in mode; restarts are allowed whenever the
  /// test's clock has moved on by more than 5 s.
  std::unique_ptr<TTagLibExternal> Make(const char* mode, unsigned dataMs = 3000) {
    THelperTimings t = RoomyTimings(dataMs);
    t.Tick = [this] { return FNow.load(); };
    return std::make_unique<TTagLibExternal>(
        QStringList{QStringLiteral(FAKE_HELPER), QStringLiteral("--mode"), QLatin1String(mode),
                    QStringLiteral("--info"), QLatin1String(kHelperWndPlaceholder)},
        t);
  }
  std::atomic<int64_t> FNow{100000};
};

TEST_F(FakeHelper, AShortReplyFailsWithoutTouchingTheOutputs) {
  auto ext = Make("records15");
  TReadSlots rec;
  BSTR marker = SysAllocStringLen(u"keep", 4);
  rec.S[3] = marker;
  rec.Year = 77;
  EXPECT_EQ(ReadDirect(*ext, QStringLiteral("a.mp3"), rec), -1);
  EXPECT_EQ(rec.S[3], marker);
  EXPECT_EQ(rec.Year, 77u);
}

TEST_F(FakeHelper, EveryCallTravelsWithItsFields) {
  auto ext = Make("echo");
  TReadSlots rec;
  ASSERT_EQ(ReadDirect(*ext, QStringLiteral("/m/\u00e4\u266b.mp3"), rec, true), 0);
  EXPECT_EQ(rec.Title(), QStringLiteral("/m/\u00e4\u266b.mp3"));
  EXPECT_EQ(rec.Year, 1999u);
  EXPECT_EQ(rec.Track, 3u);
  EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(rec.S[0]), SysStringByteLen(rec.S[0])), "PIC");

  int32_t v[4] = {-1, -1, -1, -1};
  BSTR fn = SysAllocStringLen(u"x", 1);
  EXPECT_EQ(ext->ReadAudioProperties(fn, &v[0], &v[1], &v[2], &v[3]), 0);
  EXPECT_EQ(v[2], 44100);
  BSTR title = SysAllocStringLen(u"t", 1);
  TTaggerData w{};
  w.title = &title;
  EXPECT_EQ(ext->WriteTag(fn, w), 0);
  EXPECT_EQ(ext->WriteArtwork(fn, title), -1);
  SysFreeString(fn);
  SysFreeString(title);
}

TEST_F(FakeHelper, AKilledHelperFailsItsRequestAndIsRestartedAfterTheGap) {
  auto ext = Make("slow");
  int32_t r = -1;
  EXPECT_EQ(ReadTitle(*ext, QStringLiteral("one"), r), QStringLiteral("one"));
  ASSERT_EQ(r, 0);
  const pid_t first = ext->Helper().HelperPid();
  std::thread killer([first] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    kill(first, SIGKILL);
  });
  EXPECT_TRUE(ReadTitle(*ext, QStringLiteral("two"), r).isEmpty());
  EXPECT_EQ(r, -1);
  killer.join();

  FNow += 2000;  // within 5 s of the last start: no new helper
  ReadTitle(*ext, QStringLiteral("three"), r);
  EXPECT_EQ(r, -1);
  FNow += 6000;
  EXPECT_EQ(ReadTitle(*ext, QStringLiteral("four"), r), QStringLiteral("four"));
  EXPECT_EQ(r, 0);
  EXPECT_NE(ext->Helper().HelperPid(), first);
}

TEST_F(FakeHelper, ALateReplyIsNeverTakenForTheNextFile) {
  auto ext = Make("slow-named", 800);
  int32_t r = 0;
  EXPECT_TRUE(ReadTitle(*ext, QStringLiteral("slow.mp3"), r).isEmpty());
  EXPECT_EQ(r, -1);
  EXPECT_EQ(ext->Helper().HelperPid(), 0);  // the helper that still owed the reply was ended
  QTest::qWait(2500);  // when the late reply would have come
  // Within the restart gap: a failure, or the right file, never the late one.
  const QString second = ReadTitle(*ext, QStringLiteral("second.mp3"), r);
  EXPECT_EQ(second, r == 0 ? QStringLiteral("second.mp3") : QString());
  FNow += 6000;
  EXPECT_EQ(ReadTitle(*ext, QStringLiteral("third.mp3"), r), QStringLiteral("third.mp3"));
  EXPECT_EQ(r, 0);
}

TEST_F(FakeHelper, ASilentHelperIsEnded) {
  auto ext = Make("silent", 500);
  int32_t r = 0;
  ReadTitle(*ext, QStringLiteral("a"), r);
  EXPECT_EQ(r, -1);
  EXPECT_EQ(ext->Helper().HelperPid(), 0);
}

TEST_F(FakeHelper, TheHelperEndsWithItsOwnersWindow) {
  auto ext = Make("echo");
  int32_t r = -1;
  ReadTitle(*ext, QStringLiteral("a"), r);
  ASSERT_EQ(r, 0);
  const pid_t helper = ext->Helper().HelperPid();
  ext.reset();
  EXPECT_TRUE(WaitGone(helper));
}

TEST_F(FakeHelper, TheHelperEndsWithItsOwnerProcess) {
  QProcess owner;
  owner.start(QStringLiteral(FAKE_HELPER), {QStringLiteral("--be-owner"), QStringLiteral(FAKE_HELPER)});
  ASSERT_TRUE(owner.waitForReadyRead(10000));
  const QByteArray line = owner.readLine().trimmed();
  ASSERT_TRUE(line.startsWith("helper=")) << line.constData();
  ASSERT_TRUE(line.endsWith("result=0")) << line.constData();
  const pid_t helper = pid_t(line.mid(7, line.indexOf(' ') - 7).toInt());
  ASSERT_GT(helper, 0);
  kill(pid_t(owner.processId()), SIGKILL);
  owner.waitForFinished(5000);
  EXPECT_TRUE(WaitGone(helper, 3000));
}
