/*
 * Tests TTagLibTagger and the global tag-library loader against stub shared libraries built into
 * known folders. The fixture points the loader at a stub folder and gets a handle to the
 * already-mapped stub. Through the stub's shared TStubState, each test sets return codes and field
 * values, then checks what the tagger passed in. Message boxes are recorded instead of shown. The
 * artist separator, library folder, artist/title splitter and box handler are all put back in
 * TearDown.
 */
#include "store/Tagger.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <vector>

#include "foundation/hx_errors.h"
#include "platform/msgbox.h"
#include "store/TaggerAbi.h"
#include "support/temp_dir.h"
#include "support/test_printers.h"
#include "tagger_stub.h"

namespace {

// Converts a UTF-16 string the stub recorded into a QString, passing the explicit size so the
// conversion never depends on a terminator.
QString U(const std::u16string& s) { return QString::fromUtf16(s.data(), qsizetype(s.size())); }

/// The global loader pointed at one of the built stubs, with error boxes
/// recorded.
class TaggerTest : public ::testing::Test {
protected:
  // Must run InitTagLibLoader before dlopen. With RTLD_NOLOAD, dlopen returns a handle only if the
  // loader already mapped the library, so the fixture reaches the same instance the tagger calls.
  // A failed load leaves FStubHandle and FStub null.
  void UseLibraryIn(const char* folder) {
    SetTagLibFolder(QString::fromUtf8(folder));
    InitTagLibLoader();
    const QByteArray path = QByteArray(folder) + "/" + kTagLibFileName;
    FStubHandle = dlopen(path.constData(), RTLD_NOW | RTLD_NOLOAD);
    if (FStubHandle) {
      // If the stub exports no StubState, FStub stays null and tests that need it stop at their
      // ASSERT.
      auto state = reinterpret_cast<TStubState* (*)()>(dlsym(FStubHandle, "StubState"));
      FStub = state ? state() : nullptr;
      // Resets the stub to its defaults so values set by an earlier test while the library stayed
      // mapped don't carry over.
      if (FStub) *FStub = TStubState{};
    }
  }
  void SetUp() override {
    // Every box is recorded and answered with IDOK, so code that shows one carries on as if the
    // user confirmed. FOld keeps the previous handler for TearDown.
    FOld = SetMessageBoxHandler([this](const TMessageBoxRequest& r) {
      FBoxes.push_back(r);
      return IDOK;
    });
    // With "; " instead of the ", " restored in TearDown, the tests can tell that the stub's '\a'
    // artist delimiter was really replaced by the configured separator.
    SetMultipleArtistSeparator(QStringLiteral("; "));
  }
  void TearDown() override {
    FreeTagLibLoader();
    // The fixture's NOLOAD handle holds its own reference, so it is closed separately after the
    // loader lets go of its own.
    if (FStubHandle) dlclose(FStubHandle);
    SetTagLibFolder(QString());
    SetMultipleArtistSeparator(QStringLiteral(", "));
    SetArtistTitleSplitter({});
    SetMessageBoxHandler(FOld);
  }

  // Each box request made during the test, in the order shown.
  std::vector<TMessageBoxRequest> FBoxes;
  TMessageBoxHandler FOld;
  void* FStubHandle = nullptr;
  TStubState* FStub = nullptr;
};

}  // namespace

TEST_F(TaggerTest, ReadMapsEveryFieldAndTheArtistSeparator) {
  UseLibraryIn(STUB_FULL_DIR);
  ASSERT_NE(FStub, nullptr);
  EXPECT_TRUE(FBoxes.empty());
  FStub->Artist = u"One\aTwo";
  // A zero year must read back as an empty string, while track 7 becomes "7".
  FStub->Year = 0;
  FStub->Track = 7;
  // 8 bytes with an embedded zero byte plus "x" gives 9 bytes, so the copy must use the stub's
  // length rather than stop at the zero.
  FStub->Picture = std::string("\x89PNG\0odd", 8) + "x";  // odd byte length
  TTagLibTagger tagger;
  tagger.NeedPicture = true;
  ASSERT_TRUE(tagger.ReadFromFile(QStringLiteral("/music/ä.mp3")));
  EXPECT_EQ(U(FStub->FileName), QStringLiteral("/music/ä.mp3"));
  // NeedPicture true reaches the library as -1; the second read below shows false reaching it as
  // 0.
  EXPECT_EQ(FStub->NeedPicture, -1);
  EXPECT_TRUE(tagger.Exists());
  EXPECT_EQ(tagger.Artist, QStringLiteral("One; Two"));
  EXPECT_EQ(tagger.Year, QString());
  EXPECT_EQ(tagger.TrackNumber, QStringLiteral("7"));
  EXPECT_EQ(tagger.Title, QStringLiteral("Title"));
  EXPECT_EQ(tagger.AlbumArtist, QStringLiteral("Album Artist"));
  EXPECT_EQ(tagger.ReplayGain_T, QStringLiteral("-6.5 dB"));
  EXPECT_EQ(tagger.ReplayGain_A, QStringLiteral("-7 dB"));
  EXPECT_EQ(tagger.Lyrics, QStringLiteral("Lyrics"));
  EXPECT_EQ(tagger.BPM, QStringLiteral("128"));
  ASSERT_NE(tagger.Picture(), nullptr);
  // The returned picture stream is rewound to its start.
  EXPECT_EQ(tagger.Picture()->pos(), 0);
  EXPECT_EQ(tagger.Picture()->data(), QByteArray(FStub->Picture.data(), qsizetype(FStub->Picture.size())));

  TTagLibTagger noPicture;
  ASSERT_TRUE(noPicture.ReadFromFile(QStringLiteral("x")));
  EXPECT_EQ(FStub->NeedPicture, 0);
  EXPECT_EQ(noPicture.Picture(), nullptr);
}

TEST_F(TaggerTest, FailedReadChangesNothing) {
  UseLibraryIn(STUB_FULL_DIR);
  ASSERT_NE(FStub, nullptr);
  // Any nonzero Result is a failure; here the stub has also filled Artist, which must not reach
  // the tagger.
  FStub->Result = 3;
  FStub->Artist = u"Someone";
  TTagLibTagger tagger;
  tagger.NeedPicture = true;
  // The stub fills its outputs before failing; under the leak checker an
  // unfreed string fails this test.
  EXPECT_FALSE(tagger.ReadFromFile(QStringLiteral("x")));
  EXPECT_FALSE(tagger.Exists());
  EXPECT_TRUE(tagger.Artist.isEmpty());
  EXPECT_EQ(tagger.Picture(), nullptr);
}

TEST_F(TaggerTest, WritePassesTheWriteColumn) {
  UseLibraryIn(STUB_FULL_DIR);
  ASSERT_NE(FStub, nullptr);
  TTagLibTagger tagger;
  tagger.Artist = QStringLiteral("One; Two");
  tagger.Title = QStringLiteral("Tïtle");
  // "abc" is not a number, so the year is written as 0; "5" becomes track 5.
  tagger.Year = QStringLiteral("abc");
  tagger.TrackNumber = QStringLiteral("5");
  tagger.Lyrics = QStringLiteral("not written");
  EXPECT_TRUE(tagger.SaveToFile(QStringLiteral("/a.mp3")));
  EXPECT_EQ(FStub->WriteCalls, 1);
  EXPECT_EQ(U(FStub->WrittenArtist), QStringLiteral("One\aTwo"));
  EXPECT_EQ(U(FStub->WrittenTitle), QStringLiteral("Tïtle"));
  EXPECT_EQ(FStub->WrittenYear, 0u);
  EXPECT_EQ(FStub->WrittenTrack, 5u);
  // Null means "leave as it is": picture, replay gain, lyrics and BPM.
  const int nullFields[] = {1, 9, 10, 13, 16};
  // WriteNulls is indexed from zero, while the failure message counts fields from one. Index 0 is
  // not checked.
  for (int i = 1; i < 17; ++i) {
    const bool expectNull = std::find(std::begin(nullFields), std::end(nullFields), i) != std::end(nullFields);
    EXPECT_EQ(FStub->WriteNulls[i], expectNull) << "field " << i + 1;
  }
  // A nonzero result from the library's write turns into false from SaveToFile.
  FStub->Result = 1;
  EXPECT_FALSE(tagger.SaveToFile(QStringLiteral("/a.mp3")));
}

// A save the system refused says why and names the folder that refused:
// for a link, the new file goes beside its target.
TEST_F(TaggerTest, ASaveRefusedByTheSystemNamesTheReasonAndTheFolder) {
  UseLibraryIn(STUB_FULL_DIR);
  ASSERT_NE(FStub, nullptr);
  TTestDir dir;
  ASSERT_TRUE(QDir().mkpath(dir.File(QStringLiteral("music"))));
  ASSERT_TRUE(QDir().mkpath(dir.File(QStringLiteral("links"))));
  const QString target = dir.Write(QStringLiteral("music/a.mp3"), "x");
  const QString link = dir.File(QStringLiteral("links/a.mp3"));
  ASSERT_TRUE(QFile::link(target, link));
  // The new-file case names the target's folder with links resolved, so the expected path comes
  // from canonicalPath of the target, not the link's folder.
  const QString music = QFileInfo(target).canonicalPath();
  // Results below a base code carry an errno as the offset, and the expected text uses the
  // system's message for that errno. The busy code carries none and maps to a fixed sentence
  // naming the path as given.
  const struct {
    int32_t Result;
    QString Text;
  } cases[] = {
      {kTagLibErrNewFile - ENOSPC,
       QStringLiteral("Cannot create a new file in the folder \"%1\": No space left on device").arg(music)},
      {kTagLibErrSystem - EACCES, QStringLiteral("Cannot write \"%1\": Permission denied").arg(link)},
      // The library's own wait for a track another program kept: the words of the store's.
      {kTagLibErrBusy,
       QStringLiteral("Cannot write \"%1\": another program has been writing it for 5 s; nothing was changed.")
           .arg(link)},
  };
  for (const auto& c : cases) {
    FStub->Result = c.Result;
    // A fresh tagger for each case keeps an earlier SaveError from hiding a missing one.
    TTagLibTagger tagger;
    EXPECT_FALSE(tagger.SaveToFile(link));
    EXPECT_EQ(tagger.SaveError, c.Text);
  }
}

TEST_F(TaggerTest, ArtworkNeedsAPicture) {
  UseLibraryIn(STUB_FULL_DIR);
  ASSERT_NE(FStub, nullptr);
  TTagLibTagger tagger;
  // With no picture, and again with an empty buffer, SaveArtwork fails without calling the
  // library, as ArtworkCalls stays 0.
  EXPECT_FALSE(tagger.SaveArtwork(QStringLiteral("/a.mp3")));
  QBuffer empty;
  tagger.SetPicture(&empty);
  EXPECT_FALSE(tagger.SaveArtwork(QStringLiteral("/a.mp3")));
  EXPECT_EQ(FStub->ArtworkCalls, 0);

  QByteArray jpeg("\xFF\xD8\xFF\xE0jfif", 8);
  QBuffer source(&jpeg);
  source.open(QIODevice::ReadOnly);
  source.seek(3);  // the whole stream is copied, not the rest of it
  tagger.SetPicture(&source);
  EXPECT_TRUE(tagger.SaveArtwork(QStringLiteral("/a.mp3")));
  EXPECT_EQ(FStub->ArtworkCalls, 1);
  EXPECT_EQ(QByteArray::fromStdString(FStub->WrittenPicture), jpeg);
  // Passing null clears the picture.
  tagger.SetPicture(nullptr);
  EXPECT_EQ(tagger.Picture(), nullptr);
}

TEST_F(TaggerTest, AudioPropertiesText) {
  UseLibraryIn(STUB_FULL_DIR);
  EXPECT_EQ(GetAudioPropertiesText(QStringLiteral("/a.mp3")), QStringLiteral("Stereo 192kbps 44.1kHz"));
  // Only 1 and 2 channels get names; any other count, 0 included, is written as the number
  // followed by "ch".
  const std::pair<int, const char*> cases[] = {{1, "Mono"}, {2, "Stereo"}, {6, "6 ch"}, {0, "0 ch"}};
  for (const auto& [n, text] : cases) EXPECT_EQ(ChannelsToText(n), QString::fromLatin1(text));
}

TEST_F(TaggerTest, MissingEntryPointsShowOneBoxAndKeepTheOthers) {
  // The partial stub lacks some entry points, and one error box covers them. Entries that did
  // resolve stay usable, so tag reading still succeeds while reading audio properties returns -5.
  UseLibraryIn(STUB_PARTIAL_DIR);
  ASSERT_EQ(FBoxes.size(), 1u);
  EXPECT_TRUE(FBoxes[0].Text.startsWith(QStringLiteral("libkestrova_taglib.so loading error: "))) << FBoxes[0].Text.toStdString();
  EXPECT_TRUE(FBoxes[0].Text.contains(QStringLiteral("WriteArtwork")));
  EXPECT_EQ(FBoxes[0].Caption, QStringLiteral("Error"));
  EXPECT_EQ(FBoxes[0].Flags & MB_ICONMASK, MB_ICONERROR);
  TTagLibLoaderBase& loader = GetTagLibLoader();
  EXPECT_NE(loader.ReadTag, nullptr);
  EXPECT_NE(loader.WriteTag, nullptr);
  EXPECT_EQ(loader.WriteArtwork, nullptr);
  EXPECT_EQ(loader.SetCodePage, nullptr);
  TTagLibTagger tagger;
  EXPECT_TRUE(tagger.ReadFromFile(QStringLiteral("x")));
  int a = 0, b = 0, c = 0, d = 0;
  EXPECT_EQ(TagLibReadAudioProperties(QStringLiteral("x"), a, b, c, d), -5);
}

TEST_F(TaggerTest, MissingLibraryReadsNothingAndKeepsRunning) {
  // A library that can't be found gives one box at init. Later reads and saves just return false,
  // as the unchanged box count shows.
  UseLibraryIn("/nonexistent-folder");
  ASSERT_EQ(FBoxes.size(), 1u);
  EXPECT_TRUE(FBoxes[0].Text.startsWith(QStringLiteral("libkestrova_taglib.so loading error: ")));
  TTagLibTagger tagger;
  EXPECT_FALSE(tagger.ReadFromFile(QStringLiteral("/a.mp3")));
  EXPECT_FALSE(tagger.SaveToFile(QStringLiteral("/a.mp3")));
  EXPECT_EQ(FBoxes.size(), 1u);
}

TEST_F(TaggerTest, NoLoaderIsAnError) {
  // Once the loader is freed, GetTagLibLoader throws instead of returning a dangling loader.
  FreeTagLibLoader();
  try {
    (void)GetTagLibLoader();
    FAIL() << "no exception";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), QStringLiteral("Tag loader not initialized."));
  }
}

TEST_F(TaggerTest, FileNameReaderStandsInWhenTagsAreDisabled) {
  UseLibraryIn(STUB_FULL_DIR);
  SetArtistTitleSplitter([](const QString& fn, QString& artist, QString& title) {
    // "/m/Band - Song.mp3" keeps "Band - Song.mp3" after the last '/', then "Band - Song" before
    // the first '.'. Splitting at " - " gives artist "Band" and title "Song".
    const QString base = fn.section(QLatin1Char('/'), -1).section(QLatin1Char('.'), 0, 0);
    artist = base.section(QStringLiteral(" - "), 0, 0);
    title = base.section(QStringLiteral(" - "), 1);
  });
  // Swapping the ReadTag pointer routes reads through the file-name reader. ReadCalls staying 0
  // shows the stub is never reached.
  GetTagLibLoader().ReadTag = ReadTagFromFileName;
  TTagLibTagger tagger;
  tagger.NeedPicture = true;
  tagger.BPM = QStringLiteral("untouched");
  ASSERT_TRUE(tagger.ReadFromFile(QStringLiteral("/m/Band - Song.mp3")));
  EXPECT_EQ(tagger.Artist, QStringLiteral("Band"));
  EXPECT_EQ(tagger.Title, QStringLiteral("Song"));
  EXPECT_TRUE(tagger.Album.isEmpty());
  EXPECT_TRUE(tagger.Year.isEmpty());
  EXPECT_TRUE(tagger.BPM.isEmpty()) << "the untouched slot stays the caller's empty local";
  // With NeedPicture set, the fallback still supplies a picture stream, but an empty one.
  ASSERT_NE(tagger.Picture(), nullptr);
  EXPECT_TRUE(tagger.Picture()->data().isEmpty());
  EXPECT_EQ(FStub->ReadCalls, 0);
}
