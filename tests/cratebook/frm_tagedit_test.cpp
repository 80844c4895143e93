// The track properties editor on real files: single and multiple mode,
// artwork, Prev and Next, and tracks that cannot be saved.
#include "frm_tagedit.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QItemSelectionModel>
#include <QTreeView>
#include <QCheckBox>
#include <QComboBox>
#include <QDeadlineTimer>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QAbstractItemView>
#include <QProgressDialog>
#include <QPushButton>
#include <QScopeGuard>
#include <QTest>
#include <QTextStream>

#include "foundation/com_lang.h"
#include "foundation/com_profile.h"
#include "foundation/frm_querylist.h"
#include "library_main.h"
#include "support/lang_fixture.h"
#include "platform/widgets/qt_msgbox.h"
#include "platform/widgets/qt_progress.h"
#include "platform/widgets/style_manager.h"
#include "store/widgets/HxTagsList.h"
#include "support/modal_driver.h"
#include "support/render_png.h"
#include "tagedit_fixture.h"
#include "untouched_ok_cases.h"

namespace {

using namespace Qt::StringLiterals;

/// A list of files with a selection, recording what the editor did to it.
class TFakeRows final : public ITagEditRows {
public:
  // Files stands for the list's file names by row. Selected holds the row numbers the editor
  // reads. Dropped collects each row the editor asks to forget its cached entry for, in call
  // order.
  QStringList Files;
  QVector<int> Selected;
  QVector<int> Dropped;

  QVector<int> SelectedRows() const override { return Selected; }
  int RowCount() const override { return int(Files.size()); }
  QString RowFileName(int row) const override { return Files[row]; }
  void DropRowEntry(int row) override { Dropped << row; }
  // Prev and Next call this to move the selection. The tests then read Selected to see which row
  // the editor stepped to.
  void SelectOnlyRow(int row) override { Selected = {row}; }
};

// Five passes of the event loop give the editor's deferred load and its queued work time to run.
// It is a fixed count, not a wait on a condition.
void Settle() {
  for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
}

class TagEditFrmTest : public TagEditFixture {
protected:
  void SetUp() override {
    TagEditFixture::SetUp();
    // Two custom fields, and a tag list with two tags.
    FDir.Write(u"customfields.lst"_s, "Mood\r\nSponsor\r\n");
    // The list order is Rock then Night. Tags are saved in this order whatever order they are
    // given in.
    FDir.Write(u"tagslist.lst"_s, "[Rock]\r\nColor=255\r\n[Night]\r\nColor=16711680\r\n");
    // Adds an extra file type with the identifier "JIN". The round-trip test looks it up in lower
    // case and expects "JIN" to be stored.
    TPlFileType& jingle = FProfile.FileTypes.Add();
    jingle.Name = u"Jingle"_s;
    jingle.Id = u"JIN"_s;
    jingle.BackColor = 0x80FFFF;
    jingle.Color = 0x000080;
  }

  /// The editor shown on the rows, with its deferred load done.
  std::unique_ptr<TTagEditFrm> Open() {
    // The editor works on FRows and FProfile. Both are fixture members, so they outlive every
    // editor a test opens.
    auto frm = std::make_unique<TTagEditFrm>(FRows, &FProfile, u"(clear)"_s);
    frm->show();
    // The focus test needs an active window. The wait result is ignored, and Settle then lets the
    // deferred load finish.
    frm->activateWindow();
    (void)QTest::qWaitForWindowActive(frm.get());
    Settle();
    return frm;
  }

  /// The editor on fn alone, with "Mine" typed as its title, after another
  /// program retagged the file (its album "Other program").
  std::unique_ptr<TTagEditFrm> OpenThenChangedElsewhere(const QString& fn) {
    FRows.Files = {fn};
    FRows.Selected = {0};
    auto frm = Open();
    QTest::qWait(20);  // the retag gets a time of its own
    // Reads the file's current tags and changes only the album. The title typed afterwards is then
    // an edit that conflicts with a newer file on disk.
    TPlaylistEntry other = Read(fn);
    other.Album = u"Other program"_s;
    EXPECT_TRUE(WriteTrackInfo(fn, other, kWriteTags).testFlag(trTag));
    frm->edTitle->setText(u"Mine"_s);
    return frm;
  }

  TFakeRows FRows;
  TProfile FProfile;
};

/// A 2x2 picture of one colour in Qt's encoding of format.
QByteArray TestPicture(const char* format, QRgb color) {
  // Fills a 2x2 image and encodes it with the named Qt image format. If the format cannot be
  // written, the bytes returned are empty.
  QImage image(2, 2, QImage::Format_RGB32);
  image.fill(color);
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, format);
  return bytes;
}

/// Every box the recorder saw, as one text for failure messages.
std::string BoxTexts(const TMsgBoxRecorder& r) {
  // Each box becomes "Caption: Text" on its own line. The string is appended to failed
  // expectations so any unexpected box is visible.
  QString all;
  for (const TMessageBoxRequest& b : r.Boxes) all += b.Caption + u": "_s + b.Text + u"\n"_s;
  return all.toStdString();
}

// The parameter is a file extension from kTagEditFormats. The same string also becomes each
// instance's test name.
class TagEditFrmFormat : public TagEditFrmTest, public ::testing::WithParamInterface<const char*> {};

}  // namespace

// Every kind of control, typed into and saved through OK, comes back from
// the file's tags and from the database copy of the information.
TEST_P(TagEditFrmFormat, SingleModeRoundTripsEveryFieldKind) {
  const QString fn = Track(QLatin1String(GetParam()), u"track"_s, u"Old title"_s, u"Old artist"_s);
  FRows.Files = {fn};
  FRows.Selected = {0};
  auto frm = Open();
  ASSERT_FALSE(frm->MultipleMode());
  EXPECT_EQ(frm->edTitle->text(), u"Old title"_s);
  // The fixture's track starts at rating index 4, and the multiple-mode test later checks that
  // this value is kept.
  EXPECT_EQ(frm->cbRating->currentIndex(), 4);
  EXPECT_TRUE(frm->btNext->isVisible());
  EXPECT_TRUE(frm->edCF[1]->isVisible());
  EXPECT_FALSE(frm->edCF[2]->isVisible());

  frm->edTitle->setText(u"Título nuevo"_s);
  frm->edArtist->setText(u"Artist"_s);
  frm->edAlbum->setText(u"Album"_s);
  frm->edYear->setText(u"1999"_s);
  frm->edComment->setText(u"Comment"_s);
  frm->cbGenre->setEditText(u"Jazz"_s);
  frm->edTrackNo->setText(u"7"_s);
  frm->edPublisher->setText(u"Publisher"_s);
  frm->edAlbumArtist->setText(u"Album Artist"_s);
  frm->edComposer->setText(u"Composer"_s);
  frm->edCopyright->setText(u"Copyright"_s);
  frm->cbRating->setCurrentIndex(9);
  frm->cbGender->setCurrentIndex(6);
  frm->cbLanguage->setEditText(u"Spanish"_s);
  frm->cbFileType->setCurrentIndex(frm->cbFileType->IndexOfIdentifier(u"jin"_s));
  emit frm->cbFileType->activated(frm->cbFileType->currentIndex());
  EXPECT_FALSE(frm->chNoChange->isChecked());
  frm->edPlaycount->setText(u"33"_s);
  frm->TagsList->SetTagsString(u"Night\tRock"_s);
  frm->chDisableSong->setChecked(true);
  // Month index 2 and day index 29 are saved as 2000-02-29, and month 11 with day 30 as
  // 2000-11-30. The stored year is 2000, in which February 29 exists.
  frm->cbStartMonth->setCurrentIndex(2);
  frm->cbStartDay->setCurrentIndex(29);
  frm->cbEndMonth->setCurrentIndex(11);
  frm->cbEndDay->setCurrentIndex(30);
  frm->edCF[0]->setText(u"Calm"_s);
  frm->edCF[1]->setText(u"Acme"_s);
  // A real mouse click on OK goes through the same path a user takes. If anything is rejected,
  // BoxTexts shows the boxes raised.
  QTest::mouseClick(frm->btOK, Qt::LeftButton);
  EXPECT_EQ(frm->result(), QDialog::Accepted) << BoxTexts(FBoxes);

  const TPlaylistEntry t = Read(fn);
  EXPECT_EQ(t.Title, u"Título nuevo"_s);
  EXPECT_EQ(t.Artist, u"Artist"_s);
  EXPECT_EQ(t.Album, u"Album"_s);
  EXPECT_EQ(t.Year, u"1999"_s);
  EXPECT_EQ(t.Comment, u"Comment"_s);
  EXPECT_EQ(t.Genre, u"Jazz"_s);
  EXPECT_EQ(t.Ext().TrackNumber, u"7"_s);
  EXPECT_EQ(t.Ext().Publisher, u"Publisher"_s);
  EXPECT_EQ(t.Ext().AlbumArtist, u"Album Artist"_s);
  EXPECT_EQ(t.Ext().Composer, u"Composer"_s);
  EXPECT_EQ(t.Ext().Copyright, u"Copyright"_s);
  // These fields live in the database copy rather than the file tags, so they are checked through
  // DbCopy.
  const TPlaylistEntry db = DbCopy(fn);
  EXPECT_EQ(db.Rating, 9);
  EXPECT_EQ(db.Gender, 6);
  EXPECT_EQ(db.Ext().Language, u"Spanish"_s);
  EXPECT_EQ(db.Ext().Identifier, u"JIN"_s);
  EXPECT_EQ(db.PlayCount, 33);
  EXPECT_EQ(db.Ext().TagsList, u"Rock\tNight"_s);  // in tag-list order
  EXPECT_TRUE(db.DisableSong);
  EXPECT_EQ(db.Ext().StartDate, u"2000-02-29"_s);
  EXPECT_EQ(db.Ext().EndDate, u"2000-11-30"_s);
  EXPECT_EQ(db.Ext().KVField[1], u"Calm"_s);
  EXPECT_EQ(db.Ext().KVField[2], u"Acme"_s);
  EXPECT_EQ(db.Intro, 1500);  // no control, so never touched
  // A successful save asks the list to forget the cached entry of the edited row, and only that
  // row.
  EXPECT_EQ(FRows.Dropped, QVector<int>{0});
  // OK adds new genres and languages to their lists.
  QString genres;
  LoadSortedListText(GetGenreListFile(), genres);
  EXPECT_TRUE(genres.contains(u"Jazz"_s)) << genres.toStdString();
}

// Change, OK and a fresh read give the chosen picture's bytes; Remove, OK
// leaves no picture.
TEST_P(TagEditFrmFormat, ArtworkReplacedAndRemoved) {
  const QString fn = Track(QLatin1String(GetParam()), u"track"_s, u"Title"_s);
  const QByteArray jpeg = TestPicture("JPG", qRgb(20, 120, 220));
  const QString picture = FDir.Write(u"cover.jpg"_s, jpeg);
  TTagEditDialogs dialogs;
  // Replaces the file dialog. It checks that the filter offers JPEG and returns the prepared
  // picture path.
  dialogs.OpenPicture = [&](QWidget*, const QString& filter) {
    EXPECT_TRUE(filter.contains(u"*.jpeg"_s));
    return picture;
  };
  // Keeps the previous hooks so they can be put back at the end.
  const TTagEditDialogs old = SetTagEditDialogs(dialogs);
  FRows.Files = {fn};
  FRows.Selected = {0};
  {
    auto frm = Open();
    // The track has no artwork yet, so there is nothing to remove.
    EXPECT_FALSE(frm->btRemoveArt->isEnabled());
    QTest::mouseClick(frm->btChangeArt, Qt::LeftButton);
    EXPECT_TRUE(frm->ArtworkModified());
    // JPEG is lossy: a few steps off the colour saved.
    const QColor shown = frm->ArtworkImage().pixelColor(80, 80);
    EXPECT_NEAR(shown.red(), 20, 6);
    EXPECT_NEAR(shown.green(), 120, 6);
    EXPECT_NEAR(shown.blue(), 220, 6);
    QTest::mouseClick(frm->btOK, Qt::LeftButton);
    ASSERT_EQ(frm->result(), QDialog::Accepted) << BoxTexts(FBoxes);
  }
  QByteArray stored;
  EXPECT_EQ(Read(fn, &stored).Title, u"Title"_s);
  // The saved artwork must be byte for byte the chosen file, not a re-encoded copy.
  EXPECT_EQ(stored, jpeg);
  const QString saved = FDir.File(u"saved.jpg"_s);
  // The save hook checks that the suggested extension follows the stored picture's type.
  dialogs.SavePicture = [&](QWidget*, const QString& ext, const QString&) {
    EXPECT_EQ(ext, u"jpg"_s);
    return saved;
  };
  SetTagEditDialogs(dialogs);
  {
    auto frm = Open();
    EXPECT_EQ(frm->ArtworkBytes(), jpeg);
    QTest::mouseClick(frm->btSaveArt, Qt::LeftButton);
    EXPECT_EQ(TTestDir::Read(saved), jpeg);
    // Answering No to the removal question leaves the artwork untouched. Only the Yes answer below
    // marks it modified.
    FBoxes.SetAnswer(IDNO);
    QTest::mouseClick(frm->btRemoveArt, Qt::LeftButton);
    EXPECT_FALSE(frm->ArtworkModified());
    FBoxes.SetAnswer(IDYES);
    QTest::mouseClick(frm->btRemoveArt, Qt::LeftButton);
    ASSERT_TRUE(frm->ArtworkModified());
    EXPECT_EQ(FBoxes.Boxes.last().Caption, u"Remove artwork"_s);
    QTest::mouseClick(frm->btOK, Qt::LeftButton);
  }
  (void)Read(fn, &stored);
  // After Remove and OK, reading the file returns no picture bytes.
  EXPECT_TRUE(stored.isEmpty());
  SetTagEditDialogs(old);
}

INSTANTIATE_TEST_SUITE_P(Formats, TagEditFrmFormat, ::testing::ValuesIn(kTagEditFormats),
                         [](const auto& info) { return std::string(info.param); });

TEST_F(TagEditFrmTest, OpensWithTheFocusOnTheTitle) {
  FRows.Files = {Track(u"mp3"_s, u"focus"_s, u"Title"_s, u"Artist"_s)};
  FRows.Selected = {0};
  auto frm = Open();
  EXPECT_EQ(QApplication::focusWidget(), frm->edTitle)
      << (QApplication::focusWidget() ? QApplication::focusWidget()->objectName().toStdString() : "none");
}

TEST_F(TagEditFrmTest, APictureFileThatIsNoPictureIsRefused) {
  FRows.Files = {Track(u"mp3"_s, u"track"_s, u"Title"_s)};
  FRows.Selected = {0};
  // The file has a picture extension but holds text. The editor must refuse it and name its path
  // in a box.
  const QString notPicture = FDir.Write(u"notes.jpg"_s, "just text");
  TTagEditDialogs dialogs;
  dialogs.OpenPicture = [&](QWidget*, const QString&) { return notPicture; };
  const TTagEditDialogs old = SetTagEditDialogs(dialogs);
  auto frm = Open();
  QTest::mouseClick(frm->btChangeArt, Qt::LeftButton);
  EXPECT_FALSE(frm->ArtworkModified());
  ASSERT_FALSE(FBoxes.Boxes.isEmpty());
  EXPECT_TRUE(FBoxes.Boxes.last().Text.contains(notPicture));
  // A path that does not exist is refused the same way, and that box names the missing file.
  dialogs.OpenPicture = [&](QWidget*, const QString&) { return FDir.File(u"missing.jpg"_s); };
  SetTagEditDialogs(dialogs);
  QTest::mouseClick(frm->btChangeArt, Qt::LeftButton);
  EXPECT_FALSE(frm->ArtworkModified());
  EXPECT_TRUE(FBoxes.Boxes.last().Text.contains(u"missing.jpg"_s));
  SetTagEditDialogs(old);
}

// Three tracks, only the genre typed: each keeps its own values and all get
// the genre; a track that cannot be saved does not stop the others.
TEST_F(TagEditFrmTest, MultipleModeWritesOnlyTheChangedField) {
  FRows.Files = {Track(u"mp3"_s, u"a"_s, u"Title A"_s, u"Artist A"_s),
                 Track(u"flac"_s, u"b"_s, u"Title B"_s, u"Artist B"_s),
                 Track(u"ogg"_s, u"c"_s, u"Title C"_s, u"Artist C"_s)};
  // Makes the second of the three files read-only. Its save fails while the other two go ahead.
  QFile(FRows.Files[1]).setPermissions(QFileDevice::ReadOwner);
  FRows.Selected = {0, 1, 2};
  auto frm = Open();
  ASSERT_TRUE(frm->MultipleMode());
  EXPECT_FALSE(frm->btNext->isVisible());
  EXPECT_FALSE(frm->btPrelisten->isVisible());
  EXPECT_FALSE(frm->TagsList->isEnabled());
  // The three tracks do not agree on the disable flag, or the editor shows no common value, so the
  // box shows the mixed state. Values that are not shared, such as the title, stay empty.
  EXPECT_EQ(frm->chDisableSong->checkState(), Qt::PartiallyChecked);
  EXPECT_TRUE(frm->edTitle->text().isEmpty());
  EXPECT_EQ(frm->lbFileName->text(), u"Parameters for all selected tracks"_s);

  frm->cbGenre->setEditText(u"Blues"_s);
  QTest::mouseClick(frm->btOK, Qt::LeftButton);
  // The failure keeps the editor open and names the file and the reason.
  EXPECT_NE(frm->result(), QDialog::Accepted);
  ASSERT_EQ(FBoxes.Boxes.size(), 1) << BoxTexts(FBoxes);
  EXPECT_TRUE(FBoxes.Boxes[0].Text.contains(FRows.Files[1]));
  EXPECT_TRUE(FBoxes.Boxes[0].Text.contains(u"read-only"_s));
  // Tracks A and C get only the genre. Their own title, artist, rating and intro are kept.
  for (int i : {0, 2}) {
    const TPlaylistEntry t = Read(FRows.Files[i]);
    const QString letter = QString(QChar(u'A' + i));
    EXPECT_EQ(t.Title, u"Title "_s + letter);
    EXPECT_EQ(t.Artist, u"Artist "_s + letter);
    EXPECT_EQ(t.Genre, u"Blues"_s);
    EXPECT_EQ(DbCopy(FRows.Files[i]).Rating, 4);
    EXPECT_EQ(DbCopy(FRows.Files[i]).Intro, 1500);
  }
  EXPECT_EQ(Read(FRows.Files[1]).Genre, QString());
  // Every row is dropped, including the one that failed to save.
  EXPECT_EQ(FRows.Dropped, (QVector<int>{0, 1, 2}));
}

class TagEditFrmUntouched : public TagEditFrmTest, public ::testing::WithParamInterface<untouched_ok::TCase> {};

TEST_P(TagEditFrmUntouched, KeepsTagsCommentAndTrackTotalAsStored) {
  using namespace untouched_ok;
  // Each case describes a stored track and whether the album is edited. ExpectKeptAsStored then
  // checks the file bytes and stored values that must not change.
  const TCase& c = GetParam();
  const QString fn = Track(QLatin1String(c.Ext), u"untouched"_s, u"Song"_s);
  PrepareTrack(c, fn, FDir);
  // The raw bytes are captured before the editor opens, so a save with nothing changed can be
  // compared against them.
  const QByteArray bytes = FileBytes(fn);
  const TPlaylistEntry info = DbCopy(fn);
  ASSERT_EQ(info.Ext().TagsList, kStoredTags);
  FRows.Files = {fn};
  FRows.Selected = {0};
  auto frm = Open();
  if (c.EditAlbum) {
    // When the case asks for it, the album is replaced by typing, as a user would. That makes the
    // album the only edited field.
    frm->edAlbum->setFocus();
    frm->edAlbum->selectAll();
    QTest::keyClicks(frm->edAlbum, kNewAlbum);
  }
  QTest::mouseClick(frm->btOK, Qt::LeftButton);
  EXPECT_EQ(frm->result(), QDialog::Accepted) << BoxTexts(FBoxes);
  ExpectKeptAsStored(c, fn, bytes, info, DbCopy(fn), Read(fn));
}

INSTANTIATE_TEST_SUITE_P(Cases, TagEditFrmUntouched, ::testing::ValuesIn(untouched_ok::kCases), untouched_ok::CaseName);

TEST_F(TagEditFrmTest, PrevAndNextSaveAndStep) {
  FRows.Files = {Track(u"mp3"_s, u"a"_s, u"Title A"_s), Track(u"mp3"_s, u"b"_s, u"Title B"_s)};
  FRows.Selected = {0};
  auto frm = Open();
  frm->edTitle->setText(u"Edited A"_s);
  // PageDown acts like Next: it saves the current track, then selects and loads the next row.
  QTest::keyClick(frm.get(), Qt::Key_PageDown);
  Settle();
  EXPECT_EQ(Read(FRows.Files[0]).Title, u"Edited A"_s);
  EXPECT_EQ(FRows.Selected, QVector<int>{1});
  EXPECT_EQ(frm->FileName(), FRows.Files[1]);
  EXPECT_EQ(frm->edTitle->text(), u"Title B"_s);

  // Next on the last row saves and loads the same track again.
  frm->edTitle->setText(u"Edited B"_s);
  // There is no row after the last one, so Next saves and reloads the same track. The selection
  // stays on row 1.
  QTest::mouseClick(frm->btNext, Qt::LeftButton);
  Settle();
  EXPECT_EQ(FRows.Selected, QVector<int>{1});
  EXPECT_EQ(Read(FRows.Files[1]).Title, u"Edited B"_s);
  EXPECT_EQ(frm->edTitle->text(), u"Edited B"_s);

  // A track that cannot be saved keeps the editor on it with the edits.
  QFile(FRows.Files[1]).setPermissions(QFileDevice::ReadOwner);
  frm->edTitle->setText(u"Unsaved"_s);
  // The read-only file makes the save fail. The editor stays on the row with the typed title still
  // in place, and the file keeps its previous title.
  QTest::mouseClick(frm->btPrev, Qt::LeftButton);
  Settle();
  EXPECT_EQ(FRows.Selected, QVector<int>{1});
  EXPECT_EQ(frm->edTitle->text(), u"Unsaved"_s);
  ASSERT_FALSE(FBoxes.Boxes.isEmpty());
  EXPECT_TRUE(FBoxes.Boxes.last().Text.contains(FRows.Files[1]));
  EXPECT_EQ(Read(FRows.Files[1]).Title, u"Edited B"_s);
}

TEST_F(TagEditFrmTest, AFileChangedByAnotherProgramIsOnlyOverwrittenWhenConfirmed) {
  const QString fn = Track(u"flac"_s, u"track"_s, u"Old"_s);
  auto frm = OpenThenChangedElsewhere(fn);

  // Declining the overwrite question keeps the editor open and leaves the other program's version
  // of the file on disk.
  FBoxes.SetAnswer(IDNO);
  QTest::mouseClick(frm->btOK, Qt::LeftButton);
  EXPECT_NE(frm->result(), QDialog::Accepted);
  ASSERT_EQ(FBoxes.Boxes.size(), 1) << BoxTexts(FBoxes);
  EXPECT_TRUE(FBoxes.Boxes[0].Text.contains(fn));
  EXPECT_EQ(Read(fn).Title, u"Old"_s);

  // Confirming on a second OK writes the typed title over the changed file.
  FBoxes.SetAnswer(IDYES);
  QTest::mouseClick(frm->btOK, Qt::LeftButton);
  EXPECT_EQ(frm->result(), QDialog::Accepted);
  EXPECT_EQ(Read(fn).Title, u"Mine"_s);
}

// The real question, answered through its window as a user would, while the
// save's progress box is due to appear: it must not come up over the
// question and take its click or its Escape.
class TagEditFrmQuestion : public TagEditFrmTest, public ::testing::WithParamInterface<bool> {};

TEST_P(TagEditFrmQuestion, NoOverAnotherProgramsChangeIsAnsweredWithTheProgressBoxDue) {
  const bool byEscape = GetParam();
  const QString fn = Track(u"flac"_s, u"track"_s, u"Old"_s);
  auto frm = OpenThenChangedElsewhere(fn);

  // Swaps the recording handler for the real QMessageBox. The scope guard puts the recorder back
  // even if the test returns early.
  const TMessageBoxHandler recorder = SetMessageBoxHandler({});
  InstallQtMessageBoxHandler();
  const auto restore = qScopeGuard([&] { SetMessageBoxHandler(recorder); });
  bool asked = false;
  bool progressHidden = false;
  bool answered = false;
  WhenModalOf<QMessageBox>([&](QMessageBox* box) {
    asked = box->text().contains(fn);
    // What the progress box's delay does once it runs out.
    auto* progress = frm->findChild<TProgressBox*>(u"ProgressFrm"_s);
    // Showing the progress box imitates the end of its delay. The editor must keep it hidden and
    // held while the question is open.
    if (progress) progress->show();
    progressHidden = progress && !progress->isVisible() && progress->Held();
    if (byEscape) {
      QTest::keyClick(box->windowHandle(), Qt::Key_Escape);
    } else {
      QAbstractButton* no = box->button(QMessageBox::No);
      // The click is sent to the box's window at the No button's centre, mapped into the box's
      // coordinates. It therefore passes through the same window-level delivery a real click uses.
      QTest::mouseClick(box->windowHandle(), Qt::LeftButton, {}, no->mapTo(box, no->rect().center()));
    }
    answered = !box->isVisible();
    // A blocked box would wait for ever: end it so the test reports.
    if (!answered) box->done(QMessageBox::No);
  });
  QTest::mouseClick(frm->btOK, Qt::LeftButton);

  EXPECT_TRUE(asked);
  EXPECT_TRUE(progressHidden);
  EXPECT_TRUE(answered);
  // Both answers count as No. The file keeps its old title and the other program's album.
  EXPECT_NE(frm->result(), QDialog::Accepted);
  EXPECT_EQ(Read(fn).Title, u"Old"_s);
  EXPECT_EQ(Read(fn).Album, u"Other program"_s);
  auto* progress = frm->findChild<TProgressBox*>(u"ProgressFrm"_s);
  EXPECT_TRUE(!progress || !progress->isVisible());
}

// Names the two instances after the way the question is answered.
INSTANTIATE_TEST_SUITE_P(Answers, TagEditFrmQuestion, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Escape" : "ClickNo"; });

TEST_F(TagEditFrmTest, WavAndTitleFromFileName) {
  // An untagged WAV: four tag edits read-only, title and artist from the name.
  FRows.Files = {Track(u"wav"_s, u"Some Artist - Some Title"_s)};
  FRows.Selected = {0};
  auto frm = Open();
  for (QLineEdit* e : {frm->edPublisher, frm->edAlbumArtist, frm->edComposer, frm->edCopyright})
    EXPECT_TRUE(e->isReadOnly()) << e->objectName().toStdString();
  EXPECT_FALSE(frm->edTitle->isReadOnly());
  EXPECT_EQ(frm->edArtist->text(), u"Some Artist"_s);
  EXPECT_EQ(frm->edTitle->text(), u"Some Title"_s);
  // The label's tooltip carries the full path of the file.
  EXPECT_EQ(frm->lbFileName->toolTip(), FRows.Files[0]);
}

TEST_F(TagEditFrmTest, RemoveInfoAsksFirst) {
  FRows.Files = {Track(u"mp3"_s, u"track"_s, u"Title"_s)};
  FRows.Selected = {0};
  auto frm = Open();
  FBoxes.SetAnswer(IDNO);
  QTest::mouseClick(frm->chRemoveInfo, Qt::LeftButton);
  EXPECT_FALSE(frm->chRemoveInfo->isChecked());
  ASSERT_EQ(FBoxes.Boxes.size(), 1);
  EXPECT_EQ(FBoxes.Boxes[0].Caption, u"Delete"_s);
  FBoxes.SetAnswer(IDYES);
  QTest::mouseClick(frm->chRemoveInfo, Qt::LeftButton);
  EXPECT_TRUE(frm->chRemoveInfo->isChecked());
}

// One "Are you sure?" covers the track it was asked on: stepping on must
// not remove or clear the information of the next one.
TEST_F(TagEditFrmTest, RemoveAndClearEndWithTheTrackTheyWereTickedFor) {
  FRows.Files = {Track(u"mp3"_s, u"a"_s, u"Title A"_s), Track(u"mp3"_s, u"b"_s, u"Title B"_s)};
  for (const QString& fn : FRows.Files) {
    TPlaylistEntry e = Read(fn);
    e.PlayCount = 5;
    // Writes only the database information, setting the play count to 5, so clearing or keeping it
    // can be seen per track.
    ASSERT_TRUE(WriteTrackInfo(fn, e, kWriteInfoOnly).testFlag(trAdd));
  }
  FRows.Selected = {0};
  auto frm = Open();
  FBoxes.SetAnswer(IDYES);
  QTest::mouseClick(frm->chRemoveInfo, Qt::LeftButton);
  frm->chClearPlaycount->setChecked(true);
  QTest::mouseClick(frm->btNext, Qt::LeftButton);
  Settle();
  ASSERT_EQ(frm->FileName(), FRows.Files[1]);
  // Track A's information is removed on the move away. The stored intro reads -2 afterwards.
  EXPECT_EQ(DbCopy(FRows.Files[0]).Intro, -2);  // removed where it was asked for
  // Both boxes are unticked for track B, so the confirmation given for A does not carry over.
  EXPECT_FALSE(frm->chRemoveInfo->isChecked());
  EXPECT_FALSE(frm->chClearPlaycount->isChecked());

  // Next on the last row saves the second track again: its information stays.
  QTest::mouseClick(frm->btNext, Qt::LeftButton);
  Settle();
  const TPlaylistEntry b = DbCopy(FRows.Files[1]);
  // Saving B again keeps its intro, rating and play count, because no removal or clearing was
  // ticked for it.
  EXPECT_EQ(b.Intro, 1500);
  EXPECT_EQ(b.Rating, 4);
  EXPECT_EQ(b.PlayCount, 5);
}

// "Track Properties..." of the library window: nothing without a selection,
// else the editor on the selected row's file.
TEST_F(TagEditFrmTest, TheLibraryWindowOpensTheEditorOnItsSelection) {
  TLangFolder lang;
  QDir().mkpath(FDir.File(u"Profile"_s));
  // Points the profile file at the test folder so the library window starts with a profile there.
  SetLastProfileIniFile(FDir.File(u"Profile/lastprofile.ini"_s));
  SetCratebookArgs({});
  TLibraryFrm w;
  w.show();
  QVector<TLibraryRows::TRow> rows(2);
  // Each row gives a track id, a file name and an empty entry.
  rows[0] = {1, Track(u"mp3"_s, u"a"_s, u"Title A"_s), {}};
  rows[1] = {2, Track(u"flac"_s, u"b"_s, u"Title B"_s), {}};
  w.Rows().SetRows(rows);
  auto* action = w.findChild<QAction*>(u"mnuTrackProperties"_s);
  ASSERT_NE(action, nullptr);
  ASSERT_TRUE(action->isEnabled());

  bool opened = false;
  // With no selection, the enabled menu item must not open any modal window.
  WhenModal([&](QWidget*) { opened = true; });
  action->trigger();
  Settle();
  EXPECT_FALSE(opened);

  // Makes row 1 both current and the only selection. The editor opens on that file.
  w.List()->selectionModel()->setCurrentIndex(w.Rows().index(1, 0),
                                              QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
  QString title, file;
  WhenModal([&](QWidget* modal) {
    auto* editor = qobject_cast<TTagEditFrm*>(modal);
    ASSERT_NE(editor, nullptr);
    Settle();
    title = editor->edTitle->text();
    file = editor->FileName();
    editor->edTitle->setText(u"Changed B"_s);
    QTest::mouseClick(editor->btOK, Qt::LeftButton);
  });
  action->trigger();
  EXPECT_EQ(title, u"Title B"_s);
  EXPECT_EQ(file, rows[1].FileName);
  EXPECT_EQ(Read(rows[1].FileName).Title, u"Changed B"_s);
  // Re-reads row 1's entry to check that the list sees the saved title.
  w.Rows().LoadEntry(1);
  EXPECT_EQ(w.Rows().Row(1).Entry->Title, u"Changed B"_s);
  w.close();
}

// Pictures of the editor for a person to look at (SUITE_RENDER_DIR).
TEST_F(TagEditFrmTest, Render) {
  if (!RenderingRequested()) GTEST_SKIP() << "SUITE_RENDER_DIR is not set";
  const QString fn = Track(u"mp3"_s, u"Granite Road - Night Drive"_s, u"Night Drive"_s, u"Granite Road"_s);
  // Writes album, genre, year, tags and a file type straight into the file before opening the
  // editor. KeepIdentifier is false, so the "JIN" identifier is stored.
  TTagEditFields fields;
  fields.Entry.Album = u"Highway Songs"_s;
  fields.Entry.Genre = u"Rock"_s;
  fields.Entry.Year = u"2019"_s;
  fields.TagsList = u"Rock\tNight"_s;
  fields.KeepIdentifier = false;
  fields.Entry.ExtW().Identifier = u"JIN"_s;
  QImage cover(64, 64, QImage::Format_RGB32);
  // A gradient cover, so the render shows real artwork.
  for (int y = 0; y < 64; ++y)
    for (int x = 0; x < 64; ++x) cover.setPixelColor(x, y, QColor(40 + x * 3, 60, 200 - y * 2));
  QByteArray jpeg;
  QBuffer buffer(&jpeg);
  buffer.open(QIODevice::WriteOnly);
  cover.save(&buffer, "JPG");
  // The artwork pair asks for the JPEG bytes to be written, and the save must succeed before
  // rendering.
  ASSERT_TRUE(SaveEditedTrack(fn, fields, true, {true, jpeg}, std::nullopt).Ok());
  FRows.Files = {fn, Track(u"flac"_s, u"b"_s, u"B"_s)};
  for (const char* style : {"Windows", "Windows10 Dark"}) {
    if (style == std::string("Windows"))
      TStyleManager::SetSystemStyle();
    else
      ASSERT_TRUE(TStyleManager::TrySetStyle(QString::fromLatin1(style)));
    const QString suffix = style == std::string("Windows") ? u""_s : u"_dark"_s;
    FRows.Selected = {0};
    auto single = Open();
    RenderToPng(single.get(), u"tagedit_single"_s + suffix);
    // Opens the file-type list so its popup view can be rendered on its own, then closes it.
    single->cbFileType->showPopup();
    RenderToPng(single->cbFileType->view(), u"tagedit_filetypes"_s + suffix);
    single->cbFileType->hidePopup();
    // Selecting both rows opens a second editor in multiple mode.
    FRows.Selected = {0, 1};
    auto multiple = Open();
    RenderToPng(multiple.get(), u"tagedit_multiple"_s + suffix);
  }
  // Leaves the system style active after the last render.
  TStyleManager::SetSystemStyle();
}
