/*
 * Checks the Clipsmith window TForm2 end to end and the program built from it. Tests open the
 * window through the fixture's Open on a track in the fixture's folder, reading and writing either
 * through the real store or through an in-memory store that records each write with its flags,
 * then drive it with Qt Test key and mouse events or direct calls such as OkClick, SaveTrack,
 * NavigateClick and LoadTrack. Message boxes land in the fixture's recorder FBoxes instead of on
 * screen, so tests check their text and count. Tests named ClipsmithProgram instead start the
 * program in its own process and check its exit code, its standard error and the boxes a preloaded
 * driver saw.
 */
#include "clipsmith/widgets/csmain.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QDoubleSpinBox>
#include <QFile>
#include <QJsonArray>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QScreen>
#include <QScopeGuard>
#include <QScrollArea>
#include <QSignalSpy>
#include <QSplitter>
#include <QTest>
#include <QToolTip>

#include "audio/audio_preview.h"
#include "foundation/com_bootstrap.h"
#include "clipsmith/widgets/AudioPaint.h"
#include "clipsmith/widgets/cs_timescale.h"
#include "cratebook/tagedit_fixture.h"
#include "cratebook/untouched_ok_cases.h"
#include "store/widgets/HxTagsList.h"
#include "clipsmith/widgets/HxPanel.h"
#include "foundation/com_paths.h"
#include "clipsmith/cs_settings.h"
#include "clipsmith/cs_threads.h"
#include "foundation/hx_utils.h"
#include "foundation/widgets/kv_filetypecombo.h"
#include "foundation/widgets/kv_styles.h"
#include "platform/widgets/style_manager.h"
#include "platform/winmsg/winmsg_messages.h"
#include "support/hostsim_client.h"
#include "support/render_png.h"
#include "support/wav_writer.h"
#include "framed_wav.h"
#include "track_store_fake.h"

namespace csmain_test {

using TMemoryStore = track_store_fake::TFakeTrackStore;

/// Cue points off the editors' 10 ms grid, a CueOut of 0, and values the
/// lists cannot show.
void PutAwkwardValues(TPlaylistEntry& e) {
  // 1001 ms is off the editors' 10 ms grid, so a save that took the editor's two-decimal value
  // would write 1000 instead.
  e.CueIn = 1001;
  e.Intro = 1234;
  // A CueOut of 0 leaves the End box unticked, and must still be written back as 0.
  e.CueOut = 0;
  e.Outro = 999;
  e.FadeIn = 1005;
  e.MixPoint = 0;
  e.HookIn = 123;
  e.Rating = 4;
  e.Gender = 2;
  e.PlayCount = 12;
  e.Level = -3.27;
  // An identifier of another profile selects nothing in the file type list, as the first window
  // test checks; the save must keep it anyway.
  e.ExtW().Identifier = QStringLiteral("IdOfAnotherProfile");
  // Extended values the window is not used to edit here, which must come back unchanged.
  e.ExtW().BPM = QStringLiteral("121");
  e.ExtW().KVField[1] = QStringLiteral("first");
}

/// Every box the recorder saw, one "caption: text" line each.
QString BoxTexts(const TMsgBoxRecorder& r) {
  QString all;
  // Joined into one string for failure messages, so a failed check shows every box the window
  // raised.
  for (const TMessageBoxRequest& b : r.Boxes) all += b.Caption + QStringLiteral(": ") + b.Text + u'\n';
  return all;
}

class ClipsmithWindow : public TagEditFixture {
protected:
  /// The window on fn, shown; with a partner when given.
  std::unique_ptr<TForm2> Open(const QString& fn, TTrackIO io = StoreTrackIO(), HWND partner = 0) {
    // A partner of 0 means no partner window, which leaves the Next button hidden, as
    // CaptionCustomFieldsAndExtendedTags checks.
    TClipsmithArgs args;
    args.FileName = fn;
    args.Partner = partner;
    auto w = std::make_unique<TForm2>(args, std::move(io));
    // A fixed size gives the splitter and waveform the same starting widths in every test.
    w->resize(1000, 700);
    w->show();
    // Lets the show and the first layout run before the test reads any widget.
    QApplication::processEvents();
    return w;
  }
  /// Waits until the window's waveform is shown.
  static bool WaveformShown(TForm2& w) {
    // The waveform is read after the window opens; tests that need FileLenMs, label positions or
    // the zoom wait on DataReady, up to 10 s.
    return QTest::qWaitFor([&] { return w.AudioPaint1->DataReady; }, 10000);
  }
};

TEST_F(ClipsmithWindow, APlainOkWritesBackEveryValueAsItWasRead) {
  const QString fn = Track(QStringLiteral("mp3"), QStringLiteral("lossless"), QStringLiteral("Song"));
  TPlaylistEntry e = Read(fn);
  PutAwkwardValues(e);
  // Written through the real store, tags and information, so the window loads values it cannot
  // show exactly; trAdd in the result says the information part was written.
  ASSERT_TRUE(WriteTrackInfo(fn, e, kWriteTagsAndInfo).testFlag(trAdd));
  // Read back rather than compared with e, so the final check compares with what the store
  // actually holds.
  const TPlaylistEntry before = Read(fn);
  ASSERT_EQ(before.CueIn, 1001);

  auto w = Open(fn);
  EXPECT_TRUE(w->chMarker[miStart]->isChecked());
  EXPECT_FALSE(w->chMarker[miEnd]->isChecked()) << "a CueOut of 0 leaves End unticked";
  EXPECT_EQ(w->cbFiletypeId->currentIndex(), -1) << "a type of another profile selects nothing";
  ASSERT_TRUE(WaveformShown(*w));
  // The editors re-read their text when they lose the focus.
  for (QDoubleSpinBox* editor : w->seMarker) {
    editor->setFocus();
    editor->clearFocus();
  }
  w->OkClick();
  EXPECT_FALSE(w->isVisible());
  EXPECT_TRUE(FBoxes.Boxes.isEmpty());
  // The exit code turns 1 once a save has succeeded.
  EXPECT_EQ(ClipsmithExitCode(), 1);
  const TPlaylistEntry after = Read(fn);
  // The whole entry compares equal: no marker rounded to the grid, no list value lost.
  EXPECT_EQ(after, before);
}

class ClipsmithUntouchedOk : public ClipsmithWindow, public ::testing::WithParamInterface<untouched_ok::TCase> {};

TEST_P(ClipsmithUntouchedOk, KeepsTagsCommentAndTrackTotalAsStored) {
  using namespace untouched_ok;
  const TCase& c = GetParam();
  const QString fn = Track(QLatin1String(c.Ext), QStringLiteral("untouched"), QStringLiteral("Song"));
  // The file's bytes and its database copy are kept before the window opens, for
  // ExpectKeptAsStored to compare against after OK.
  PrepareTrack(c, fn, FDir);
  const QByteArray bytes = FileBytes(fn);
  const TPlaylistEntry info = DbCopy(fn);
  ASSERT_EQ(info.Ext().TagsList, kStoredTags);
  ASSERT_FALSE(RawTrackNumbers(fn).empty());

  auto w = Open(fn);
  // Only the cases that ask for it change a tag, the album; the rest press OK on an untouched
  // window.
  if (c.EditAlbum) {
    w->Edit3->setFocus();
    w->Edit3->selectAll();
    QTest::keyClicks(w->Edit3, kNewAlbum);
  }
  w->OkClick();
  EXPECT_FALSE(w->isVisible());
  EXPECT_TRUE(FBoxes.Boxes.isEmpty());
  ExpectKeptAsStored(c, fn, bytes, info, DbCopy(fn), Read(fn));
}

// One run of the test per entry of kCases, named by CaseName.
INSTANTIATE_TEST_SUITE_P(Cases, ClipsmithUntouchedOk, ::testing::ValuesIn(untouched_ok::kCases), untouched_ok::CaseName);

TEST_F(ClipsmithWindow, EditedChipsKeepTheTagsTheListDoesNotKnow) {
  // The tags list knows only Rock and Pop, so of the stored Jazz and Rock the chips show only
  // Rock.
  FDir.Write(QStringLiteral("tagslist.lst"), "[Rock]\r\nColor=255\r\n[Pop]\r\nColor=65280\r\n");
  TMemoryStore store;
  store.Stored.ExtW().TagsList = QStringLiteral("Jazz\tRock");
  auto w = Open(FDir.File(QStringLiteral("a.mp3")), store.IO());
  ASSERT_EQ(w->TagsList1->TagsString(), QStringLiteral("Rock"));
  // The delete dialog's work, as its OK leaves it: Rock removed, then Pop added.
  w->TagsList1->SetTagsString(QString());
  w->TagsList1->OnTagsChanged(w->TagsList1);
  ASSERT_TRUE(w->SaveTrack());
  // Jazz, which the list does not know and the chips never showed, survives removing Rock.
  EXPECT_EQ(store.Writes.last().Entry.Ext().TagsList, QStringLiteral("Jazz"));
  w->TagsList1->SetTagsString(QStringLiteral("Pop"));
  w->TagsList1->OnTagsChanged(w->TagsList1);
  ASSERT_TRUE(w->SaveTrack());
  // Adding Pop appends it after the kept Jazz.
  EXPECT_EQ(store.Writes.last().Entry.Ext().TagsList, QStringLiteral("Jazz\tPop"));
}

TEST_F(ClipsmithWindow, APlainOkKeepsTheMarkersWhenTheLengthIsUnknown) {
  TMemoryStore store;
  store.Stored.Title = QStringLiteral("Song");
  PutAwkwardValues(store.Stored);
  // A CueOut past any plausible length: with no audio the editors' range must not cut it.
  store.Stored.CueOut = 250123;  // beyond any length the editors might have
  auto w = Open(FDir.File(QStringLiteral("gone.mp3")), store.IO());
  // gone.mp3 does not exist, so no audio length is known.
  EXPECT_EQ(w->FileLenMs(), 0);
  w->OkClick();
  ASSERT_EQ(store.Writes.size(), 1);
  // No tag changed, so only the information is written, and it equals what was stored.
  EXPECT_EQ(store.Writes[0].Flags, kWriteInfoOnly) << "no tag was edited";
  EXPECT_EQ(store.Writes[0].Entry, store.Stored);
}

// A VBR MP3 without a Xing frame: the tags' length is an estimate seconds
// short. Once the waveform is read, the markers before the end count back
// from the decoded length, and a plain OK writes them back as they were.
TEST_F(ClipsmithWindow, MarkersBeforeTheEndCountBackFromTheDecodedLength) {
  const QString fn = FDir.File(QStringLiteral("vbr_noxing.mp3"));
  ASSERT_TRUE(QFile::copy(EstimatedLengthMp3(), fn));
  TMemoryStore store;
  // trLength in the read result means the store reported a length, here the bit rate estimate of
  // 54208 ms.
  store.ReadResult = trTag | trAdd | trLength;
  store.Stored.Duration = 54208;  // what the bit rate says
  store.Stored.Outro = 2000;
  store.Stored.MixPoint = 3000;
  store.Stored.FadeOut = 4000;
  auto w = Open(fn, store.IO());
  ASSERT_TRUE(WaveformShown(*w));
  // The decoded length from the byte count: 44100 frames of 8 bytes each per second, in ms.
  const int32_t decodedMs = int32_t(kEstimatedLengthMp3Bytes * 1000 / (44100 * 8));
  EXPECT_EQ(w->FileLenMs(), decodedMs);
  // Labels are positioned from the start: Outro 2000 ms before the end sits at decodedMs - 2000,
  // not at 54208 - 2000.
  EXPECT_EQ(w->AudioPaint1->Labels[miOutro]->Pos, decodedMs - 2000);
  EXPECT_EQ(w->AudioPaint1->Labels[miMix]->Pos, decodedMs - 3000);
  EXPECT_EQ(w->AudioPaint1->Labels[miFadeOut]->Pos, decodedMs - 4000);
  // The editor keeps showing the stored count from the end, 2.0 s.
  EXPECT_DOUBLE_EQ(w->seMarker[miOutro]->value(), 2.0);
  // End's editor range reaches at least the decoded length, so an End at the true end fits in it.
  EXPECT_GE(w->seMarker[miEnd]->maximum(), decodedMs / 1000.0);
  w->OkClick();
  ASSERT_EQ(store.Writes.size(), 1);
  // Untouched, the stored values come back as they were, not recomputed from either length.
  EXPECT_EQ(store.Writes[0].Entry.Outro, 2000);
  EXPECT_EQ(store.Writes[0].Entry.MixPoint, 3000);
  EXPECT_EQ(store.Writes[0].Entry.FadeOut, 4000);
}

/// An MP3 whose Info frame states 20 s, cut to the first 8 s of it.
QString DamagedMp3(TTestDir& dir) {
  const QString full = dir.File(QStringLiteral("full.mp3"));
  // A 20 s tone encoded as a 128 kbit/s MP3 through libmp3lame.
  EncodeTestAudio(full, TTestAudio().Tone(20, 440, 0.5),
                  {QStringLiteral("-c:a"), QStringLiteral("libmp3lame"), QStringLiteral("-b:a"), QStringLiteral("128k")});
  const QByteArray bytes = TTestDir::Read(full);
  // Keeping two fifths of the bytes leaves about 8 s of audio behind a header that still states 20
  // s.
  return dir.Write(QStringLiteral("damaged.mp3"), bytes.left(bytes.size() * 2 / 5));
}

// Marks, length and ruler follow the audio that decodes, not the header;
// the window says so once, without a box.
TEST_F(ClipsmithWindow, ADamagedMp3KeepsItsMarkersWithinTheDecodedAudio) {
  const QString fn = DamagedMp3(FDir);
  TMemoryStore store;
  store.ReadResult = trTag | trAdd | trLength;
  store.Stored.Duration = 20000;  // what the tags read from the header
  store.Stored.CueIn = 1000;
  // 15000 lies past the roughly 8 s that decode, so End must be limited to the decoded length.
  store.Stored.CueOut = 15000;    // set against the header's length
  store.Stored.MixPoint = 3000;
  store.Stored.FadeOut = 12000;
  auto w = Open(fn, store.IO());
  ASSERT_TRUE(WaveformShown(*w));
  const int32_t decodedMs = w->FileLenMs();
  // About 8 s, within 300 ms.
  ASSERT_NEAR(decodedMs, 8000, 300);
  // The window's length agrees, to 1 ms, with FileLen divided by BytesInSecond, the audio the
  // paint widget holds.
  EXPECT_NEAR(decodedMs, w->AudioPaint1->FileLen * 1000 / w->AudioPaint1->BytesInSecond, 1);
  const auto& labels = w->AudioPaint1->Labels;
  EXPECT_EQ(labels[miEnd]->Pos, decodedMs);
  // Within 6 ms, the editor's maximum being in seconds with two decimals.
  EXPECT_NEAR(w->seMarker[miEnd]->maximum(), decodedMs / 1000.0, 0.006);
  EXPECT_EQ(labels[miMix]->Pos, decodedMs - 3000);
  // FadeOut 12 s back from an end at about 8 s would lie before 0, so its label is held at 0.
  EXPECT_EQ(labels[miFadeOut]->Pos, 0) << "12 s before an end 8 s in";
  EXPECT_EQ(labels[miStart]->Pos, 1000);
  EXPECT_TRUE(w->lbTime->text().startsWith(FormatDurationTenths(decodedMs))) << w->lbTime->text().toStdString();
  EXPECT_NEAR(double(w->AudioPaint1->PxToMs(w->AudioPaint1->width())), decodedMs, 50) << "the ruler's end";

  EXPECT_TRUE(FBoxes.Boxes.isEmpty());
  // Exactly one visible label carries the sentence, so the window says it once, while FBoxes stays
  // empty.
  int saying = 0;
  for (const QLabel* l : w->findChildren<QLabel*>())
    if (l->isVisible() && l->text().contains(u"shorter than its header states"_qs)) ++saying;
  EXPECT_EQ(saying, 1);
  // The sentence names the header's 20 s.
  EXPECT_TRUE(w->lbShortFile->text().contains(FormatDurationTenths(20000))) << w->lbShortFile->text().toStdString();

  w->OkClick();
  ASSERT_EQ(store.Writes.size(), 1);
  const TPlaylistEntry& saved = store.Writes[0].Entry;
  EXPECT_EQ(saved.CueIn, 1000);
  // CueOut is saved as the decoded length, and FadeOut, counted from the end, as the whole decoded
  // length, matching its label at 0; CueIn and MixPoint fit and stay.
  EXPECT_EQ(saved.CueOut, decodedMs);
  EXPECT_EQ(saved.MixPoint, 3000);
  EXPECT_EQ(saved.FadeOut, decodedMs);

  // The next file is whole: the sentence goes.
  const QString whole = Track(QStringLiteral("mp3"), QStringLiteral("whole"), QStringLiteral("Song"));
  // Reopened on the damaged file so the sentence is shown again before the next load.
  w = Open(fn, store.IO());
  ASSERT_TRUE(WaveformShown(*w));
  EXPECT_TRUE(w->lbShortFile->isVisible());
  // LoadTrack hides the sentence at once, before the whole file's waveform is read, and it stays
  // hidden afterwards.
  w->LoadTrack(whole);
  EXPECT_FALSE(w->lbShortFile->isVisible());
  ASSERT_TRUE(WaveformShown(*w));
  EXPECT_FALSE(w->lbShortFile->isVisible());
}

TEST_F(ClipsmithWindow, SetKeysTakeTheCursorAndZoomKeysScaleTheWaveform) {
  const QString fn = Track(QStringLiteral("mp3"), QStringLiteral("setkeys"), QStringLiteral("Song"));
  auto w = Open(fn);
  ASSERT_TRUE(WaveformShown(*w));
  TAudioPaint* paint = w->AudioPaint1;
  const int32_t lenMs = w->FileLenMs();
  ASSERT_GT(lenMs, 200);
  // BytesInSecond / 10 puts the cursor at 100 ms.
  paint->SetCursorPos(paint->BytesInSecond / 10);
  w->activateWindow();
  // F4 ticks Outro at the cursor and Alt+F8 sets Mix Start there, leaving Fade Out alone.
  QTest::keyClick(paint, Qt::Key_F4);
  QTest::keyClick(paint, Qt::Key_F8, Qt::AltModifier);
  EXPECT_TRUE(w->chMarker[miOutro]->isChecked());
  EXPECT_EQ(paint->Labels[miOutro]->Pos, 100);
  // The editor shows Outro counted back from the end, (lenMs - 100) / 1000 s, while its label sits
  // 100 ms from the start.
  EXPECT_NEAR(w->seMarker[miOutro]->value(), (lenMs - 100) / 1000.0, 0.005) << "counted back from the end";
  EXPECT_EQ(paint->Labels[miMixStart]->Pos, 100);
  EXPECT_FALSE(w->chMarker[miFadeOut]->isChecked()) << "Alt+F8 is Mix Start's";
  EXPECT_EQ(w->seMarker[miOutro]->toolTip(), FormatDurationTenths(lenMs - 100));
  // The time shown follows the cursor at 100 ms.
  EXPECT_TRUE(w->lbTime->text().startsWith(u"00:00."_qs)) << w->lbTime->text().toStdString();

  const int fitted = paint->width();
  // Ctrl+Plus widens the waveform by 1.05, Ctrl+Minus narrows it back.
  QTest::keyClick(paint, Qt::Key_Plus, Qt::ControlModifier);
  EXPECT_NEAR(paint->width(), fitted * 1.05, 2);
  QTest::keyClick(paint, Qt::Key_Minus, Qt::ControlModifier);
  EXPECT_NEAR(paint->width(), fitted, 2);
  QTest::keyClick(paint, Qt::Key_Plus, Qt::ControlModifier);
  // The third entry of the waveform menu, Fit to Width, returns to the fitted width in one step.
  w->pmWave->actions().at(2)->trigger();  // Fit to Width
  EXPECT_EQ(paint->width(), fitted);
  // A US keyboard needs Shift for "+": Ctrl+Shift+= arrives as Ctrl+Shift+Plus.
  QTest::keyClick(paint, Qt::Key_Plus, Qt::ControlModifier | Qt::ShiftModifier);
  EXPECT_NEAR(paint->width(), fitted * 1.05, 2);
  // Ctrl+Shift+Equal counts as zoom in too: two steps give 1.05 × 1.05.
  QTest::keyClick(paint, Qt::Key_Equal, Qt::ControlModifier | Qt::ShiftModifier);
  EXPECT_NEAR(paint->width(), fitted * 1.05 * 1.05, 3);
  w->pmWave->actions().at(2)->trigger();

  // End puts the cursor at FileLen, the last byte position, and Home back at 0.
  QTest::keyClick(paint, Qt::Key_End);
  EXPECT_EQ(paint->CursorPos(), paint->FileLen);
  QTest::keyClick(paint, Qt::Key_Home);
  EXPECT_EQ(paint->CursorPos(), 0);

  w->OkClick();
  const TPlaylistEntry after = Read(fn);
  // Saved as set: Outro counted from the end, Mix Start from the start.
  EXPECT_EQ(after.Outro, lenMs - 100);
  EXPECT_EQ(after.MixStart, 100);
}

TEST_F(ClipsmithWindow, ChangedValuesAreWrittenWithTheRightParts) {
  TMemoryStore store;
  store.Stored.Title = QStringLiteral("Song");
  store.Stored.CueIn = 1001;
  auto w = Open(FDir.File(QStringLiteral("a.mp3")), store.IO());
  // A marker value is information, not a tag.
  w->seMarker[miStart]->setValue(2.5);
  // Typing into Edit5 also counts as information only, as the next two checks show.
  QTest::keyClicks(w->Edit5, QStringLiteral("9"));
  EXPECT_FALSE(w->TagsChanged());
  EXPECT_TRUE(w->InfoChanged());
  ASSERT_TRUE(w->SaveTrack());
  ASSERT_EQ(store.Writes.size(), 1);
  EXPECT_EQ(store.Writes[0].Flags, kWriteInfoOnly);
  // 2.5 s is saved as 2500 ms.
  EXPECT_EQ(store.Writes[0].Entry.CueIn, 2500);

  // Edit1 holds the title; a change there makes the next write carry the tags too.
  QTest::keyClicks(w->Edit1, QStringLiteral("!"));
  EXPECT_TRUE(w->TagsChanged());
  ASSERT_TRUE(w->SaveTrack());
  ASSERT_EQ(store.Writes.size(), 2);
  EXPECT_EQ(store.Writes[1].Flags, kWriteTagsAndInfo);
  EXPECT_EQ(store.Writes[1].Entry.Title, QStringLiteral("Song!"));
}

TEST_F(ClipsmithWindow, NextSavesOnlyAChangedTrackBeforeItAsksThePartner) {
  TMemoryStore store;
  store.Stored.Title = QStringLiteral("Song");
  // A partner handle shows the Next and Prev buttons.
  auto w = Open(FDir.File(QStringLiteral("a.mp3")), store.IO(), 4711);
  QVector<QPair<HWND, int>> posted;
  // PostNavigate is replaced so the step goes into posted instead of to a real window.
  w->PostNavigate = [&](HWND partner, int step) { posted.append({partner, step}); };
  EXPECT_TRUE(w->Button20->isVisible());
  EXPECT_EQ(w->Button20->text(), QStringLiteral("Next (PgDn)"));
  EXPECT_EQ(w->Button21->text(), QStringLiteral("Prev (PgUp)"));

  // Nothing changed: no write, the step is posted to 4711, and both buttons turn off until the
  // next file is shown.
  w->NavigateClick(1);
  ASSERT_EQ(posted.size(), 1);
  EXPECT_EQ(posted[0], qMakePair(HWND(4711), 1));
  EXPECT_TRUE(store.Writes.isEmpty()) << "nothing changed, nothing written";
  EXPECT_FALSE(w->Button20->isEnabled());
  EXPECT_FALSE(w->Button21->isEnabled());

  QTest::keyClicks(w->Edit1, QStringLiteral("!"));
  // With the buttons off, Page Up in the comment field posts nothing, even after an edit.
  QTest::keyClick(w->Memo1, Qt::Key_PageUp);
  EXPECT_EQ(posted.size(), 1) << "the buttons stay disabled until the next file is shown";
  // Enabled by hand in place of the next file arriving.
  w->Button20->setEnabled(true);
  w->Button21->setEnabled(true);
  w->activateWindow();
  // The changed title is written with tags and information before step -1 is posted.
  QTest::keyClick(w->Memo1, Qt::Key_PageUp, Qt::AltModifier);
  ASSERT_EQ(posted.size(), 2) << "Page Up reaches the window before the comment field";
  EXPECT_EQ(posted[1].second, -1);
  ASSERT_EQ(store.Writes.size(), 1);
  EXPECT_EQ(store.Writes[0].Flags, kWriteTagsAndInfo);
}

TEST_F(ClipsmithWindow, ATrackThatCannotBeReadRefusesTheSaveAndStillShowsItsWaveform) {
  const QString fn = Track(QStringLiteral("mp3"), QStringLiteral("unread"), QStringLiteral("Song"));
  TMemoryStore store;
  // An empty read result: the store cannot read the track, so a save must be refused.
  store.ReadResult = TTagEditResult();
  auto w = Open(fn, store.IO(), 4711);
  QVector<int> posted;
  w->PostNavigate = [&](HWND, int step) { posted.append(step); };
  QTest::keyClicks(w->Edit1, QStringLiteral("x"));
  // At once, while the waveform read has not started: the save stops it.
  EXPECT_FALSE(w->SaveTrack());
  // One box with the refusal, and nothing written.
  ASSERT_EQ(FBoxes.Boxes.size(), 1);
  EXPECT_EQ(FBoxes.Boxes[0].Text, QStringLiteral("Tag can not be loaded before saving"));
  EXPECT_TRUE(store.Writes.isEmpty());
  // The save stopped the waveform read; it must start again and finish.
  EXPECT_TRUE(WaveformShown(*w)) << "the read starts again after the failed save";

  // A failed save posts no navigation and leaves the buttons enabled.
  w->NavigateClick(1);
  EXPECT_TRUE(posted.isEmpty()) << "a failed save does not tell the partner";
  EXPECT_TRUE(w->Button20->isEnabled());
  w->OkClick();
  EXPECT_TRUE(w->isVisible()) << "a failed OK keeps the window open";
}

/// Another process holding the track as a writer of the suite does (an
/// flock on the file) until Release.
class THeldTrack {
public:
  explicit THeldTrack(const QString& fn) {
    // held carries one byte from child to parent saying whether the lock was taken; release stays
    // open while the lock must be held, and the child waits on its read end.
    int held[2], release[2];
    // If a pipe cannot be made, FChild stays -1 and Held() stays false, which the test asserts.
    if (::pipe(held) != 0 || ::pipe(release) != 0) return;
    const QByteArray path = QFile::encodeName(fn);
    FChild = ::fork();
    // Child: takes an exclusive flock, reports '1' or '0', then reads until the parent closes its
    // end of release and exits, which drops the lock with its descriptor.
    if (FChild == 0) {
      // Only calls that are safe after a fork of a process with threads.
      const int fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC);
      char c = fd >= 0 && ::flock(fd, LOCK_EX) == 0 ? '1' : '0';
      (void)!::write(held[1], &c, 1);
      ::close(release[1]);
      // read returns 0 once no write end of release is open; the child closed its own copy just
      // before, so only the parent's FRelease keeps it waiting.
      while (::read(release[0], &c, 1) > 0) {
      }
      ::_exit(0);
    }
    ::close(held[1]);
    ::close(release[0]);
    // The parent keeps only the write end; closing it in Release ends the child.
    FRelease = release[1];
    char c = '0';
    // Blocks until the child has reported, so Held() is settled when the constructor returns, and
    // when true the lock is already taken.
    FHeld = FChild > 0 && ::read(held[0], &c, 1) == 1 && c == '1';
    ::close(held[0]);
  }
  ~THeldTrack() { Release(); }
  THeldTrack(const THeldTrack&) = delete;
  THeldTrack& operator=(const THeldTrack&) = delete;

  [[nodiscard]] bool Held() const { return FHeld; }
  /// Lets the track go and waits for the process to end.
  void Release() {
    // Closing the write end gives the child end of file; waitpid then waits for it, so the lock is
    // gone before Release returns.
    if (FRelease >= 0) ::close(FRelease);
    FRelease = -1;
    if (FChild > 0) (void)::waitpid(FChild, nullptr, 0);
    // Reset so a second Release, as from the destructor, does nothing.
    FChild = -1;
  }

private:
  pid_t FChild = -1;
  int FRelease = -1;
  bool FHeld = false;
};

// A track another program holds past the wait: OK says so and changes
// nothing. Once the track is free the next OK saves it.
TEST_F(ClipsmithWindow, TheOkAfterOneRefusedForAHeldTrackSaves) {
  const int oldWait = TrackWriteLockWaitMs();
  // A 200 ms wait for the lock keeps the refused OK short; the scope guard puts the old wait back
  // even when an assertion ends the test.
  SetTrackWriteLockWaitMs(200);
  const auto restore = qScopeGuard([&] { SetTrackWriteLockWaitMs(oldWait); });
  for (const char* ext : {"flac", "ogg"}) {
    SCOPED_TRACE(ext);
    FBoxes.Boxes.clear();
    const QString fn = Track(QString::fromLatin1(ext), QStringLiteral("held"), QStringLiteral("Song"));
    auto w = Open(fn);
    ASSERT_TRUE(WaveformShown(*w));
    const QByteArray before = TTestDir::Read(fn);
    w->Edit1->selectAll();
    QTest::keyClicks(w->Edit1, QStringLiteral("Mine"));
    {
      // Held only within this block; leaving it releases the lock before the second OK.
      THeldTrack held(fn);
      ASSERT_TRUE(held.Held());
      w->OkClick();
      EXPECT_TRUE(w->isVisible()) << "the save was refused";
      // The refused save left the file byte for byte as it was.
      EXPECT_EQ(TTestDir::Read(fn), before);
      // The window's own box gives the reason too: the read before the
      // write finds the track held.
      ASSERT_FALSE(FBoxes.Boxes.isEmpty());
      // The read that precedes the write already finds the track held, so the box starts with the
      // read refusal and names the other writer.
      EXPECT_TRUE(FBoxes.Boxes.last().Text.startsWith(QStringLiteral("Tag can not be loaded before saving\nCannot read")))
          << BoxTexts(FBoxes).toStdString();
      EXPECT_TRUE(FBoxes.Boxes.last().Text.contains(QStringLiteral("another program has been writing it")));
    }
    FBoxes.Boxes.clear();
    // The same window, with the same edit, now saves and closes.
    w->OkClick();
    EXPECT_FALSE(w->isVisible()) << BoxTexts(FBoxes).toStdString();
    EXPECT_TRUE(FBoxes.Boxes.isEmpty()) << BoxTexts(FBoxes).toStdString();
    EXPECT_EQ(Read(fn).Title, QStringLiteral("Mine"));
  }
}

TEST_F(ClipsmithWindow, CaptionCustomFieldsAndExtendedTags) {
  QFile list(GetCustomFieldsFile());
  ASSERT_TRUE(list.open(QIODevice::WriteOnly));
  // Six names besides an empty and a blank line; the window shows five fields, Mood, Tempo, A, B
  // and C.
  list.write("Mood\n\n  \nTempo\nA\nB\nC\nD\n");
  list.close();
  TMemoryStore store;
  // KVField[2] appears in the second field, so field i shows KVField[i + 1].
  store.Stored.ExtW().KVField[2] = QStringLiteral("slow");
  store.Stored.ExtW().KVField[5] = QStringLiteral("kept");
  store.Stored.ExtW().DateAdded = QStringLiteral("2024-05-01 10:00:00");
  store.Stored.ExtW().DateLastPlayed = QStringLiteral("2024-06-02 11:30:00");
  const QString fn = FDir.File(QStringLiteral("song name.wav"));
  auto w = Open(fn, store.IO());
  // Dates are shown in the display form of the stored texts.
  EXPECT_EQ(w->edDates->text(),
            QStringLiteral("Added: %1 \u2022 Played %2")
                .arg(StoredDateTimeToDisplay(store.Stored.Ext().DateAdded),
                     StoredDateTimeToDisplay(store.Stored.Ext().DateLastPlayed)));
  // The title shows the file's name without its folder.
  EXPECT_EQ(w->windowTitle(), QStringLiteral("Kestrova Clipsmith - [song name.wav]"));
  EXPECT_EQ(w->edFileName->text(), fn);
  EXPECT_FALSE(w->Button20->isVisible()) << "no partner: no Next";
  // WAV carries no publisher tag, so its editor is read-only, while the track number stays
  // editable.
  EXPECT_TRUE(w->edPublisher->isReadOnly()) << "WAV carries no publisher tag";
  EXPECT_FALSE(w->edTrackNum->isReadOnly());
  // The custom fields are filled after the window opens, so the test waits up to 2 s for five.
  ASSERT_TRUE(QTest::qWaitFor([&] { return w->CustomFieldCount() == 5; }, 2000));
  EXPECT_EQ(w->lbCF[0]->text(), QStringLiteral("Mood"));
  EXPECT_EQ(w->lbCF[1]->text(), QStringLiteral("Tempo"));
  EXPECT_EQ(w->lbCF[4]->text(), QStringLiteral("C"));
  EXPECT_TRUE(w->edCF[4]->isVisible());
  EXPECT_EQ(w->edCF[1]->text(), QStringLiteral("slow"));
  w->edCF[0]->setText(QStringLiteral("happy"));
  ASSERT_TRUE(w->SaveTrack());
  EXPECT_EQ(store.Writes[0].Entry.Ext().KVField[1], QStringLiteral("happy"));
  // KVField[5], shown in the fifth field and not edited, keeps its value.
  EXPECT_EQ(store.Writes[0].Entry.Ext().KVField[5], QStringLiteral("kept"));
}

TEST_F(ClipsmithWindow, TheHostHandsOverTheNextFileAndSaysWhenThereIsNone) {
  const QString first = Track(QStringLiteral("mp3"), QStringLiteral("first"), QStringLiteral("One"));
  const QString second = Track(QStringLiteral("mp3"), QStringLiteral("second"), QStringLiteral("Two"));
  // The simulated host answers the first track request with the second file and the next with
  // nothing.
  THostSimClient host({{"track", QJsonArray{second, QJsonValue()}}});
  ASSERT_TRUE(host.Start());
  auto w = Open(first, StoreTrackIO(), host.Handle());
  ASSERT_TRUE(WaveformShown(*w));

  QTest::keyClicks(w->Edit1, QStringLiteral("!"));
  w->NavigateClick(1);
  // NavigateClick writes the changed title before it asks the host.
  EXPECT_EQ(Read(first).Title, QStringLiteral("One!")) << "the changed title is written before the host is asked";
  ASSERT_TRUE(QTest::qWaitFor([&] { return w->Edit1->text() == QStringLiteral("Two"); }, 5000));
  EXPECT_EQ(w->FileName(), second);
  // The buttons come back once the second file's waveform is shown, within 10 s.
  EXPECT_TRUE(QTest::qWaitFor([&] { return w->Button20->isEnabled(); }, 10000))
      << "the buttons come back once the new waveform is shown";
  ASSERT_TRUE(host.WaitForEntries(2));
  // The first message the host got is the navigate request, carrying step 1 and the window's own
  // handle as lParam.
  const QJsonObject asked = host.Received().first();
  EXPECT_EQ(asked["name"].toString(), QStringLiteral("MSG_TRACK_NAVIGATE"));
  EXPECT_EQ(asked["wParam"].toInteger(), 1);
  EXPECT_EQ(asked["lParam"].toInteger(), qint64(w->Handle()));

  // The host has no further file: the button turns off, comes back on MSG_TRACK_NONE, and the
  // second file stays loaded.
  w->NavigateClick(-1);
  EXPECT_FALSE(w->Button21->isEnabled());
  EXPECT_TRUE(QTest::qWaitFor([&] { return w->Button21->isEnabled(); }, 5000)) << "MSG_TRACK_NONE";
  EXPECT_EQ(w->FileName(), second);
}

TEST_F(ClipsmithWindow, APositiveHandlePlacesTheWindowOnThePartnersMonitor) {
  QScreen* screen = QGuiApplication::primaryScreen();
  ASSERT_NE(screen, nullptr);
  const QRect area = screen->availableGeometry();
  // The host reports a 300 x 200 rect 10 px inside the primary screen's available area.
  THostSimClient host({{"rect", QJsonArray{area.x() + 10, area.y() + 10, 300, 200}}});
  ASSERT_TRUE(host.Start());
  TWindowRect hostRect;
  ASSERT_TRUE(GetWindowRect(host.Handle(), hostRect));
  EXPECT_EQ(hostRect.Width, 300);
  TMemoryStore store;
  TClipsmithArgs args;
  args.FileName = FDir.File(QStringLiteral("a.mp3"));
  args.Partner = host.Handle();
  // CentreOnPartner centres the window on the monitor holding the partner's rect.
  args.CentreOnPartner = true;
  TForm2 w(args, store.IO());
  w.resize(800, 600);
  // Moved to the corner first, so a centred frame shows the placement happened.
  w.move(area.topLeft());
  w.show();
  QApplication::processEvents();
  // Within the rounding of halving odd frame sizes.
  EXPECT_LE((w.frameGeometry().center() - area.center()).manhattanLength(), 8) << "centred on the monitor";

  TWindowRect own;
  // The window answers GetWindowRect for its own handle with its frame.
  ASSERT_TRUE(GetWindowRect(w.Handle(), own)) << "the window tells its own frame";
  EXPECT_EQ(own.Width, w.frameGeometry().width());
  TWinMsgEndpoint plain(QStringLiteral("Plain"));
  EXPECT_FALSE(GetWindowRect(plain.Handle(), own)) << "an endpoint without a geometry source does not answer";
}

// A saved place above and left of the screen and a size larger than it: the
// frame, title bar included, opens within the available area.
TEST_F(ClipsmithWindow, TheWindowOpensWithinTheScreen) {
  // X and Y above and left of the screen, W and H larger than it.
  FDir.Write(QStringLiteral("windowpos.ini"), "[Clipsmith]\r\nX=-400\r\nY=-300\r\nW=6000\r\nH=5000\r\nS=0\r\n");
  TMemoryStore store;
  TClipsmithArgs args;
  args.FileName = FDir.File(QStringLiteral("a.mp3"));
  TForm2 w(args, store.IO());
  w.show();
  // Several rounds of events let the move and resize made after show settle.
  for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
  const QRect area = w.screen()->availableGeometry();
  EXPECT_TRUE(area.contains(w.frameGeometry())) << w.frameGeometry().x() << "," << w.frameGeometry().y() << " "
                                                << w.frameGeometry().width() << "x" << w.frameGeometry().height();
  // The frame includes the title bar, which must also fit.
  EXPECT_GT(w.geometry().top(), w.frameGeometry().top()) << "the title bar lies above the client area";
}

TEST_F(ClipsmithWindow, OnlyThePartnerHandsOverFiles) {
  TMemoryStore store;
  THostSimClient host;
  ASSERT_TRUE(host.Start());
  auto w = Open(FDir.File(QStringLiteral("a.mp3")), store.IO(), host.Handle());
  // A stranger, not the partner, sends an open-track record for b.mp3: the window answers 0 and
  // keeps a.mp3.
  TWinMsgEndpoint stranger(QStringLiteral("Stranger"));
  TOpenTrackData record;
  PutWideField(record.FileName, FDir.File(QStringLiteral("b.mp3")));
  ASSERT_TRUE(WaveformShown(*w));
  // Disabled first, so an accepted MSG_TRACK_NONE would show as the button turning on.
  w->Button20->setEnabled(false);
  EXPECT_EQ(SendCopyData(w->Handle(), stranger.Handle(), {COPYDATA_TOOL_OPEN, RecordBytes(record)}), 0);
  ASSERT_TRUE(PostMessage(w->Handle(), MSG_TRACK_NONE, 0, 0));
  // 100 ms for the copy data and the posted message to be handled.
  QTest::qWait(100);
  EXPECT_EQ(w->FileName(), FDir.File(QStringLiteral("a.mp3")));
  EXPECT_FALSE(w->Button20->isEnabled()) << "MSG_TRACK_NONE from this process is not the partner's";
}

TEST_F(ClipsmithWindow, StylesColourTheWaveform) {
  struct TCase {
    const char* Style;
    TColor Back, Line, Cursor;
  };
  // Back, line and cursor colours of the waveform per style; the dark styles share one set.
  const TCase cases[] = {
      {"Carbon", 0x1E1E1E, 0x646405, 0xAAAAAA},
      {"Windows", 0xF8F8F8, 0x6D7104, 0x000000},
      {"Amethyst Kamri", 0xF0E6E6, 0x6D7104, 0x000000},
      {"Windows10 SlateGray", 0x1E1E1E, 0x646405, 0xAAAAAA},
  };
  TMemoryStore store;
  auto w = Open(FDir.File(QStringLiteral("a.mp3")), store.IO());
  EXPECT_TRUE(w->pnWaveFrame->isAncestorOf(w->AudioPaint1)) << "the waveform sits in its frame";
  EXPECT_TRUE(w->pnWaveFrame->isAncestorOf(w->pbTimeScale));
  // Carbon frames the waveform in black, Windows in light grey.
  w->SetStyle(QStringLiteral("Carbon"));
  EXPECT_EQ(w->pnWaveFrame->FrameColor(), QColor(Qt::black));
  w->SetStyle(QStringLiteral("Windows"));
  EXPECT_EQ(w->pnWaveFrame->FrameColor(), QColor(0xC0, 0xC0, 0xC0));
  for (const TCase& c : cases) {
    w->SetStyle(QString::fromLatin1(c.Style));
    // SetStyle also stores the name in the settings.
    EXPECT_EQ(ClipsmithIni().Style, QString::fromLatin1(c.Style));
    EXPECT_EQ(w->AudioPaint1->ColorBack(), c.Back) << c.Style;
    EXPECT_EQ(w->AudioPaint1->ColorLine(), c.Line) << c.Style;
    EXPECT_EQ(w->AudioPaint1->ColorCursor(), c.Cursor) << c.Style;
  }
  // An unknown name falls back to Windows in the settings and in the colours, without a box.
  w->SetStyle(QStringLiteral("No Such Style"));
  EXPECT_EQ(ClipsmithIni().Style, QStringLiteral("Windows")) << "an unknown style falls back to the system look";
  EXPECT_EQ(w->AudioPaint1->ColorBack(), 0xF8F8F8u);
  EXPECT_TRUE(FBoxes.Boxes.isEmpty());
}

TEST_F(ClipsmithWindow, ThePreviewOutputPlaysOnTheNoSoundDevice) {
  TMemoryStore store;
  auto w = Open(FDir.File(QStringLiteral("a.mp3")), store.IO());
  // The preview gets a mixer and initialises without error.
  EXPECT_NE(w->Preview().Mixer(), 0u);
  EXPECT_EQ(w->Preview().InitResult(), 0);
  EXPECT_TRUE(w->Preview().CheckInit());
  ASSERT_GT(SystemIni().OutputDevice.Count(), 2);
  // Its buffer comes from the third output device's setting.
  EXPECT_EQ(w->Preview().BufferMs(), SystemIni().OutputDevice[2].BufSize);
  EXPECT_TRUE(FBoxes.Boxes.isEmpty());
}

using framed_wav::SilenceToneSilence;

/// io, counting its reads of track information in reads.
TTrackIO CountingReads(TTrackIO io, int& reads) {
  // The counter is captured by reference and the original Read by value, so reads must outlive io
  // while the wrapped call stays the same.
  io.Read = [&reads, read = io.Read](const QString& fn, TPlaylistEntry& e, uint8_t flags) {
    ++reads;
    return read(fn, e, flags);
  };
  return io;
}

TEST_F(ClipsmithWindow, DetectedPointsWaitInTheEditorsUntilTheirBoxIsTicked) {
  TMemoryStore store;  // every marker unset
  store.Stored.CueOut = 0;
  store.Stored.Duration = 10500;
  // trLength makes the stored Duration of 10500 ms the length the load reads.
  store.ReadResult = trTag | trAdd | trLength;
  int reads = 0;
  auto w = Open(SilenceToneSilence(FDir.Path()), CountingReads(store.IO(), reads));
  // Waits until a mix point has been suggested; the editors get the values, not the ticks.
  ASSERT_TRUE(QTest::qWaitFor([&] { return w->Marker(miMix).Ms >= 0; }, 10000));
  // One read: the detection uses the level from the load's read instead of reading again.
  EXPECT_EQ(reads, 1) << "the detection takes the level the load read";
  EXPECT_EQ(w->PointDetection().Started(), 1);
  EXPECT_NEAR(w->Marker(miStart).Ms, 975, 2);
  EXPECT_NEAR(w->Marker(miEnd).Ms, 9000, 2);
  EXPECT_NEAR(w->Marker(miMix).Ms, 1500, 2);
  EXPECT_NEAR(w->seMarker[miEnd]->value(), 9.0, 0.005);
  EXPECT_NEAR(w->seMarker[miMix]->value(), 1.5, 0.005);
  ASSERT_TRUE(WaveformShown(*w));
  // Start, End and Mix stay unticked, and their labels at -1 put no marker on the waveform.
  for (int i : {int(miStart), int(miEnd), int(miMix)}) {
    EXPECT_FALSE(w->chMarker[i]->isChecked()) << i;
    EXPECT_EQ(w->AudioPaint1->Labels[size_t(i)]->Pos, -1) << i;
  }
  // Suggestions alone do not mark the information changed.
  EXPECT_FALSE(w->InfoChanged()) << "a suggestion is no edit";

  w->chMarker[miMix]->click();  // the user takes the mix point
  // Ticking Mix puts its label 1.5 s before the 10.5 s end, at 9000.
  EXPECT_NEAR(w->AudioPaint1->Labels[miMix]->Pos, 9000, 2) << "1.5 s before the end";
  ASSERT_TRUE(w->SaveTrack());
  ASSERT_EQ(store.Writes.size(), 1);
  EXPECT_NEAR(store.Writes[0].Entry.MixPoint, 1500, 2);
  // The unticked suggestions are not saved: CueIn stays -1 and CueOut 0.
  EXPECT_EQ(store.Writes[0].Entry.CueIn, -1) << "not ticked: stays unset";
  EXPECT_EQ(store.Writes[0].Entry.CueOut, 0) << "not ticked: stays as stored";

  // Only when rendering is requested, as pictures in both styles.
  if (RenderingRequested()) {
    for (const char* style : {"Windows", "Carbon"}) {
      QString name = QString::fromLatin1(style);
      ASSERT_TRUE(ApplyStyle(name));
      w->SetStyle(name);
      RenderToPng(w.get(), QStringLiteral("clipsmith-detected-%1").arg(name));
    }
    // The application style goes back to the system's for the tests that follow.
    TStyleManager::SetSystemStyle();
  }
}

TEST_F(ClipsmithWindow, AFileWithStartEndAndMixSetIsNotScanned) {
  TMemoryStore store;
  store.Stored.CueIn = 100;
  store.Stored.CueOut = 9100;
  store.Stored.MixPoint = 1400;
  // Intro is unset, yet Start, End and Mix are set, so there is nothing to detect.
  store.Stored.Intro = -1;
  store.Stored.Duration = 10500;
  store.ReadResult = trTag | trAdd | trLength;
  int reads = 0;
  auto w = Open(SilenceToneSilence(FDir.Path()), CountingReads(store.IO(), reads));
  ASSERT_TRUE(WaveformShown(*w));
  // 200 ms more, so a scan started late would still be counted.
  QTest::qWait(200);
  EXPECT_EQ(reads, 1) << "the load reads the information once";
  EXPECT_EQ(w->PointDetection().Started(), 0) << "nothing left to suggest";
  EXPECT_EQ(w->Marker(miStart).Ms, 100);
  EXPECT_EQ(w->Marker(miEnd).Ms, 9100);
}

TEST_F(ClipsmithWindow, AMarkerEditorsHintStaysFifteenSeconds) {
  TMemoryStore store;
  store.Stored.CueIn = 1500;
  auto w = Open(FDir.File(QStringLiteral("a.mp3")), store.IO());
  QDoubleSpinBox* editor = w->seMarker[miStart];
  ASSERT_FALSE(editor->toolTip().isEmpty());
  const QPoint at = editor->rect().center();
  QHelpEvent help(QEvent::ToolTip, at, editor->mapToGlobal(at));
  QApplication::sendEvent(editor, &help);
  ASSERT_TRUE(QToolTip::isVisible());
  EXPECT_EQ(QToolTip::text(), editor->toolTip());
  // Qt's own time for a short hint is 10 s.
  QTest::qWait(11500);
  // Still shown past Qt's 10 s, so the window keeps its hint up for longer.
  EXPECT_TRUE(QToolTip::isVisible()) << "still shown after 11.5 s";
  QToolTip::hideText();
}

TEST_F(ClipsmithWindow, ZoomButtonsStepAndWithCtrlJumpToTheEnds) {
  TMemoryStore store;
  auto w = Open(SilenceToneSilence(FDir.Path()), store.IO());
  // Before the waveform is read there is nothing to zoom, so both buttons are off.
  EXPECT_FALSE(w->btZoomIn->isEnabled()) << "nothing to scale before the waveform is read";
  EXPECT_FALSE(w->btZoomOut->isEnabled());
  ASSERT_TRUE(WaveformShown(*w));
  TAudioPaint* paint = w->AudioPaint1;
  const int fitted = paint->width();
  EXPECT_TRUE(w->btZoomIn->isEnabled());
  EXPECT_TRUE(w->btZoomOut->isEnabled());
  EXPECT_EQ(w->btZoomIn->toolTip(), QStringLiteral("Zoom In (Ctrl+Plus)"));

  QTest::mouseClick(w->btZoomIn, Qt::LeftButton);
  EXPECT_NEAR(paint->width(), fitted * 1.05, 2);
  QTest::mouseClick(w->btZoomOut, Qt::LeftButton);
  QTest::mouseClick(w->btZoomOut, Qt::LeftButton);
  // One step in and two out leave fitted / 1.05.
  EXPECT_NEAR(paint->width(), fitted / 1.05, 2);
  QTest::mouseClick(w->btZoomIn, Qt::LeftButton, Qt::ControlModifier);
  // 32000 px, the width the view test gives a ten-second file at the maximum zoom; the in button
  // turns off there.
  EXPECT_EQ(paint->width(), 32000) << "Ctrl: the widest";
  EXPECT_FALSE(w->btZoomIn->isEnabled());
  QTest::mouseClick(w->btZoomOut, Qt::LeftButton, Qt::ControlModifier);
  // Ctrl with zoom out goes straight back to the fit, and zoom in is enabled again.
  EXPECT_EQ(paint->width(), fitted) << "Ctrl: the fit";
  EXPECT_TRUE(w->btZoomIn->isEnabled());
}

TEST_F(ClipsmithWindow, AFittedWaveformStaysFittedWhenItsBoxChangesWidth) {
  TMemoryStore store;
  auto w = Open(SilenceToneSilence(FDir.Path()), store.IO());
  ASSERT_TRUE(WaveformShown(*w));
  QWidget* view = w->sbWave->viewport();
  ASSERT_EQ(w->AudioPaint1->width(), view->width());
  // A style or the custom fields move the splitter without a window resize.
  const QList<int> sizes = w->Splitter1->sizes();
  // 100 px moved between the panels with no window resize: the fitted waveform follows the
  // viewport.
  w->Splitter1->setSizes({sizes[0] + 100, sizes[1] - 100});
  ASSERT_TRUE(QTest::qWaitFor([&] { return w->AudioPaint1->width() == view->width(); }, 2000));
  // The height fits too, with no strip left below and nothing cut.
  EXPECT_EQ(w->AudioPaint1->height(), view->height()) << "no strip under the waveform, nothing cut off";

  QTest::mouseClick(w->btZoomIn, Qt::LeftButton);
  const int zoomed = w->AudioPaint1->width();
  // After a zoom, moving the splitter back leaves the chosen width.
  w->Splitter1->setSizes({sizes[0], sizes[1]});
  QTest::qWait(50);
  EXPECT_EQ(w->AudioPaint1->width(), zoomed) << "a zoom the user chose stays";
  // The horizontal scroll bar of the zoomed view takes its height from the waveform.
  EXPECT_EQ(w->AudioPaint1->height(), view->height()) << "the scroll bar takes its room from the waveform";
}

TEST_F(ClipsmithWindow, ANarrowerWindowReturnsTheTagPanelTo219) {
  TMemoryStore store;
  auto w = Open(FDir.File(QStringLiteral("a.mp3")), store.IO());
  w->resize(1400, 700);
  QApplication::processEvents();
  // The waveform panel's minimum width, read from the splitter's second widget.
  const int waveMin = w->Splitter1->widget(1)->minimumWidth();
  // The width expected after the squeeze: 219, or the tag panel's own minimum if that is larger.
  const int expected = std::max(219, w->sbTags->minimumWidth());
  ASSERT_LT(expected, 400) << "the tag panel's editors leave room to see the rule";
  w->Splitter1->setSizes({500, w->Splitter1->width() - 500});
  // The stored width is set to match, so the last check can see the resize does not overwrite it.
  ClipsmithIni().LeftSize = 500;
  QApplication::processEvents();
  ASSERT_EQ(w->Splitter1->sizes().value(0), 500);

  // Still room for both: the tag panel stays.
  const int spare = w->Splitter1->sizes().value(1) - waveMin;
  w->resize(w->width() - spare + 10, 700);
  QApplication::processEvents();
  EXPECT_EQ(w->Splitter1->sizes().value(0), 500);
  // 30 px too narrow for both: back to 219, the waveform gets the rest.
  w->resize(w->width() - 40, 700);
  QApplication::processEvents();
  EXPECT_EQ(w->Splitter1->sizes().value(0), expected);
  EXPECT_GT(w->Splitter1->sizes().value(1), waveMin);
  EXPECT_EQ(ClipsmithIni().LeftSize, 500) << "only a splitter move stores the width";
}

TEST(ClipsmithProgram, WithoutADisplayItSaysSoAndEndsWithTwo) {
  TTestDir dir;
  QProcess p;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  // Offscreen without CLIPSMITH_ALLOW_OFFSCREEN counts as no display.
  env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
  env.remove(QStringLiteral("CLIPSMITH_ALLOW_OFFSCREEN"));
  // The program folder points at the temporary directory so the run uses its own files.
  env.insert(QStringLiteral("KESTROVA_PROGRAM_FOLDER"), dir.Path());
  p.setProcessEnvironment(env);
  p.start(QStringLiteral(CLIPSMITH_PATH), {dir.File(QStringLiteral("a.mp3")), QStringLiteral("--handle=-5")});
  ASSERT_TRUE(p.waitForFinished(30000));
  EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(p.exitCode(), 2) << "neither 0 nor the 1 of a save";
  EXPECT_TRUE(p.readAllStandardError().contains("Clipsmith needs a display for its window."));
}

/// Files the sound layer cannot open: what a station finds named .mp3.
struct TNotAudio {
  const char* Name;
  QByteArray Bytes;
};
std::vector<TNotAudio> NotAudioFiles() {
  // 200 KiB of pseudo-random bytes: each step of a linear congruential generator from a fixed seed
  // gives its top byte, so every run writes the same file.
  QByteArray noise(200 * 1024, '\0');
  uint32_t x = 12345;
  for (char& b : noise) {
    x = x * 1103515245u + 12345u;
    b = char(x >> 24);
  }
  return {{"noise.mp3", noise}, {"empty.mp3", QByteArray()}};
}

TEST_F(ClipsmithWindow, AFileThatIsNoAudioIsAFailedReadAndNeverWritten) {
  for (const TNotAudio& c : NotAudioFiles()) {
    SCOPED_TRACE(c.Name);
    FBoxes.Boxes.clear();
    const QString fn = FDir.Write(QString::fromLatin1(c.Name), c.Bytes);
    auto w = Open(fn);
    // Opening gives exactly one error box naming the file.
    ASSERT_EQ(FBoxes.Boxes.size(), 1);
    EXPECT_EQ(FBoxes.Boxes[0].Caption, QStringLiteral("Error"));
    EXPECT_TRUE(FBoxes.Boxes[0].Text.startsWith(QStringLiteral("The file \"%1\" cannot be opened as audio: ").arg(fn)))
        << FBoxes.Boxes[0].Text.toStdString();
    // The editors show their defaults and the info label only the file type.
    EXPECT_TRUE(w->Edit1->text().isEmpty()) << "the editors show the defaults";
    EXPECT_EQ(w->lbInfo->text(), QStringLiteral("MP3")) << "no audio properties of a file that has none";
    QTest::keyClicks(w->Edit1, QStringLiteral("x"));
    // An edit and OK: the save is refused with a second box, and the file's bytes stay as they
    // were.
    w->OkClick();
    EXPECT_TRUE(w->isVisible()) << "the save is refused";
    ASSERT_EQ(FBoxes.Boxes.size(), 2);
    EXPECT_EQ(FBoxes.Boxes[1].Text, QStringLiteral("Tag can not be loaded before saving"));
    EXPECT_EQ(TTestDir::Read(fn), c.Bytes);
    // The database copy holds no information for the file.
    EXPECT_EQ(DbCopy(fn).Intro, -2) << "no information stored for it";
  }
}

/// Runs the real program on fn, played by a user who types a title, presses
/// OK, reads the boxes and closes the window; the boxes it saw. It must end
/// with exit code 0: nothing was saved.
QString RunTypingUser(const TTestDir& dir, const QString& fn) {
  const QString boxes = dir.File(QStringLiteral("boxes.txt"));
  // Removed first so a file left by an earlier run cannot pass as this run's boxes.
  QFile::remove(boxes);
  QProcess p;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
  // Unlike the display test, offscreen is allowed here so the window can open.
  env.insert(QStringLiteral("CLIPSMITH_ALLOW_OFFSCREEN"), QStringLiteral("1"));
  env.insert(QStringLiteral("KESTROVA_PROGRAM_FOLDER"), dir.Path());
  // The preloaded driver acts the user; the variables below give it the title to type and the
  // files to report the shown window and the boxes into.
  env.insert(QStringLiteral("LD_PRELOAD"), QStringLiteral(CLIPSMITH_DRIVER));
  // Preloading a library ahead of the sanitizer runtime trips AddressSanitizer's link order check,
  // which this option turns off.
  env.insert(QStringLiteral("ASAN_OPTIONS"), QStringLiteral("verify_asan_link_order=0"));
  env.insert(QStringLiteral("CLIPSMITH_DRIVER_TITLE"), QStringLiteral("Typed"));
  env.insert(QStringLiteral("CLIPSMITH_DRIVER_REPORT"), dir.File(QStringLiteral("shown.txt")));
  env.insert(QStringLiteral("CLIPSMITH_DRIVER_BOXES"), boxes);
  p.setProcessEnvironment(env);
  p.start(QStringLiteral(CLIPSMITH_PATH), {fn});
  // ASSERT only works in a function returning void, hence the lambda; callers wrap the call in
  // ASSERT_NO_FATAL_FAILURE.
  [&] { ASSERT_TRUE(p.waitForFinished(90000)) << "the program did not end"; }();
  EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
  // 0 means nothing was saved; standard error is printed if the code differs.
  EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
  return QString::fromUtf8(TTestDir::Read(boxes));
}

// The real program on a file that is no audio: nothing is written and the
// exit code tells Cratebook that nothing was saved.
TEST(ClipsmithProgram, AFileThatIsNoAudioIsRefusedAndEndsWithZero) {
  for (const TNotAudio& c : NotAudioFiles()) {
    SCOPED_TRACE(c.Name);
    TTestDir dir;
    const QString fn = dir.Write(QString::fromLatin1(c.Name), c.Bytes);
    QString shown;
    ASSERT_NO_FATAL_FAILURE(shown = RunTypingUser(dir, fn));
    EXPECT_TRUE(shown.contains(QStringLiteral("Error: The file \"%1\" cannot be opened as audio: ").arg(fn)))
        << shown.toStdString();
    // The OK after typing the title is refused too.
    EXPECT_TRUE(shown.contains(QStringLiteral("Error: Tag can not be loaded before saving"))) << shown.toStdString();
    EXPECT_EQ(TTestDir::Read(fn), c.Bytes) << "nothing was written into it";
  }
}

TEST_F(ClipsmithWindow, APreviewOfANamedPipeSaysItIsNoRegularFile) {
  const QString fifo = FDir.File(QStringLiteral("pipe.mp3"));
  ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
  TMemoryStore store;
  auto w = Open(fifo, store.IO());
  FBoxes.Boxes.clear();
  // Preview on the pipe gives one box with the reason.
  w->PlayPreview(20, -2);
  ASSERT_EQ(FBoxes.Boxes.size(), 1);
  EXPECT_EQ(FBoxes.Boxes[0].Caption, QStringLiteral("Error"));
  EXPECT_EQ(FBoxes.Boxes[0].Text, QStringLiteral("not a regular file"));
}

// A named pipe, a link to a device and a folder, each named .mp3: the real
// program says the file is not a regular file, not that a server could not
// be reached, and opens no window on it, as for a file that does not exist.
TEST(ClipsmithProgram, WhatIsNoRegularFileIsCalledSoAndOpensNoWindow) {
  TTestDir dir;
  const QString fifo = dir.File(QStringLiteral("pipe.mp3"));
  ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
  const QString device = dir.File(QStringLiteral("device.mp3"));
  // A link to /dev/zero, then a folder and a file that does not exist, each named .mp3.
  ASSERT_TRUE(QFile::link(QStringLiteral("/dev/zero"), device));
  const QString folder = dir.File(QStringLiteral("folder.mp3"));
  ASSERT_TRUE(QDir().mkpath(folder));
  const QString missing = dir.File(QStringLiteral("missing.mp3"));
  for (const QString& fn : {fifo, device, folder, missing}) {
    SCOPED_TRACE(fn.toStdString());
    QFile::remove(dir.File(QStringLiteral("shown.txt")));
    QString shown;
    ASSERT_NO_FATAL_FAILURE(shown = RunTypingUser(dir, fn));
    // The missing file gets another reason, so only the shared start of the text is checked for
    // it.
    if (fn != missing) {
      EXPECT_TRUE(shown.contains(QStringLiteral("Error: The file \"%1\" cannot be opened as audio: not a regular file\n").arg(fn)))
          << shown.toStdString();
    }
    EXPECT_TRUE(shown.startsWith(QStringLiteral("Error: The file \"%1\" cannot be opened as audio: ").arg(fn)))
        << shown.toStdString();
    // One line means one box: no window opened, so no save was tried.
    EXPECT_EQ(shown.count(u'\n'), 1) << "one box, and no save was tried: " << shown.toStdString();
    EXPECT_FALSE(shown.contains(QStringLiteral("server"))) << shown.toStdString();
    // The driver writes shown.txt only when a window is shown.
    EXPECT_FALSE(QFileInfo::exists(dir.File(QStringLiteral("shown.txt")))) << "no window was shown";
  }
  // The run created nothing and changed neither the folder nor the link.
  EXPECT_FALSE(QFileInfo::exists(missing));
  EXPECT_TRUE(QFileInfo(folder).isDir());
  EXPECT_TRUE(QFileInfo(device).isSymLink());
}

TEST_F(ClipsmithWindow, Renders) {
  // Runs only when SUITE_RENDER_DIR asks for pictures.
  if (!RenderingRequested()) GTEST_SKIP() << "set SUITE_RENDER_DIR to look at the window";
  const QString fn = Track(QStringLiteral("mp3"), QStringLiteral("render"), QStringLiteral("A Song Title"),
                           QStringLiteral("The Artist"));
  TPlaylistEntry e = Read(fn);
  PutAwkwardValues(e);
  e.CueOut = 250;
  ASSERT_TRUE(WriteTrackInfo(fn, e, kWriteTagsAndInfo).testFlag(trAdd));
  const QString damaged = DamagedMp3(FDir);
  TPlaylistEntry d = Read(damaged);
  d.CueIn = 500;
  // The damaged MP3 gets a CueOut past its decoded audio, so the picture shows the limit.
  d.CueOut = 15000;
  d.MixPoint = 2000;
  ASSERT_TRUE(WriteTrackInfo(damaged, d, kWriteTagsAndInfo).testFlag(trAdd));
  for (const char* style : {"Windows", "Carbon"}) {
    QString name = QString::fromLatin1(style);
    ASSERT_TRUE(ApplyStyle(name));
    auto w = Open(fn, StoreTrackIO(), 4711);
    w->SetStyle(name);
    ASSERT_TRUE(WaveformShown(*w));
    RenderToPng(w.get(), QStringLiteral("clipsmith-%1").arg(QString::fromLatin1(style)));
    // The same window loads the damaged file for the second picture.
    w->LoadTrack(damaged);
    ASSERT_TRUE(WaveformShown(*w));
    RenderToPng(w.get(), QStringLiteral("clipsmith-damaged-%1").arg(QString::fromLatin1(style)));
  }
  TStyleManager::SetSystemStyle();
}

}  // namespace csmain_test
