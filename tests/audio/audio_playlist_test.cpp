/*
 * Tests the playlist model through its public calls, each checking results against hand-traced
 * layouts of one-letter item names. TFakeOwner stands in for the playback controller: it answers
 * the playlist's questions from plain public fields and counts or logs every notice it receives.
 * PlaylistModel attaches a TPlaylist to that owner in SetUp and counts OnPlaylistChange calls, and
 * the later fixtures build on it for skip rules, playlist files, scheduled items and hour markers.
 * Fixtures that change process-wide settings (item-kinds sources, default locale, info-loader
 * factory) put them back in TearDown or at the end of their test.
 */
#include "audio/audio_playlist.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <atomic>
#include <thread>

#include "foundation/hx_errors.h"
#include "foundation/hx_thread.h"
#include "foundation/kv_itemkinds.h"
#include "support/temp_dir.h"
#include "support/test_printers.h"
#include "support/tpf0_writer.h"

namespace audio_playlist_test {

namespace {

// Converts a UTF-8 literal to QString; every name and expected text in these tests goes through
// it.
QString S(const char* s) { return QString::fromUtf8(s); }

/// The controller side, recording what the playlist tells it.
class TFakeOwner : public IPlaylistOwner {
public:
  // Answer to IsCurrentPlaylist; when false, ClearPlaylist leaves LastStarted untouched, as the
  // end of CurrentTrackFollowsEditsAndClears checks.
  bool Current = true;
  // Written back by the playlist through SetLastStartedIndex, so tests read it to see the index
  // follow moves, deletions and clears (-2 after a full clear of the current playlist).
  int LastStarted = -1;
  bool Shutdown = false;
  // Answer to RepeatTrack; when true the file-type skip rules are not applied in the next-item
  // search.
  bool Repeat = false;
  // File types the skip rules index by FileTypeIndex; left null by default, in which case
  // ItemIsSkipped reports false.
  const TFileTypesArray* Types = nullptr;
  // The item the owner says is playing; skip rules apply only when the next-item search starts
  // from this item.
  const TPlaylistItem* Playing = nullptr;
  // When InfoLoadTrackUpdated reports this item, the playlist calls NextTrackInfoUpdated, counted
  // in NextUpdates.
  const TPlaylistItem* Next = nullptr;
  int Changes = 0;
  int QueueCleanups = 0;
  int NextUpdates = 0;
  // Every DebugLog line, in order; tests look for exact texts, so a changed log wording breaks
  // them.
  QStringList Log;

  bool IsCurrentPlaylist(const TPlaylist&) const override { return Current; }
  int LastStartedIndex() const override { return LastStarted; }
  void SetLastStartedIndex(int index) override { LastStarted = index; }
  bool IsShuttingDown() const override { return Shutdown; }
  void PlaylistChanged(TPlaylist&) override { ++Changes; }
  void CleanupQueue() override { ++QueueCleanups; }
  const TFileTypesArray* FileTypes() const override { return Types; }
  bool RepeatTrack() const override { return Repeat; }
  const TPlaylistItem* CurrentTrack() const override { return Playing; }
  const TPlaylistItem* NextTrack() const override { return Next; }
  void NextTrackInfoUpdated() override { ++NextUpdates; }
  void DebugLog(const QString& text) override { Log << text; }
  // Passed on as the second argument of the info-loader factory.
  TTrackListBase* TrackList() const override { return nullptr; }

  // Queue mode: the item started before and the one chosen next.
  bool HasRef = false;
  // Handed out by QueueModeReference only while HasRef is true; its ids identify the item started
  // before and the one chosen next, and its OriginalIndex may be stale.
  TStartedRef Ref;
  bool RepeatListOn = false, ShuffleOn = false;
  // RemovePlayedTrack keeps any item whose ItemId is listed here, through IsQueued.
  QList<int> Queued;  // ItemIds in the playback queue
  bool QueueModeReference(TStartedRef& ref) const override {
    ref = Ref;
    return HasRef;
  }
  bool RepeatList() const override { return RepeatListOn; }
  bool Shuffle() const override { return ShuffleOn; }
  bool IsQueued(const TPlaylist&, const TPlaylistItem& item) const override { return Queued.contains(item.ItemId); }
  // Prefix of every hour-marker name, e.g. "Hour Marker 14:00.hourmarker".
  QString HourMarkerCaption() const override { return S("Hour Marker"); }
};

/// A playlist attached to a fake owner, with its change events counted.
class PlaylistModel : public ::testing::Test {
protected:
  // The owner is attached before any edit so that every change notice and log line of the test
  // reaches it.
  void SetUp() override {
    P.SetPlayback(&Owner);
    // Counts change notices separately from Owner.Changes so tests can compare the two.
    P.OnPlaylistChange = [this] { ++Notified; };
  }

  /// Items "a" .. for each letter of names, as "<letter>.mp3" (or the text
  /// as it stands when it holds a dot).
  void Fill(const char* names) {
    // The bracket makes the whole fill one update; EndUpdate with false as its second argument
    // sends no change notice, and the reset below clears the count anyway.
    P.BeginUpdate();
    // Each character becomes one item "<char>.mp3", so "abc" yields a.mp3, b.mp3, c.mp3; an empty
    // text adds nothing.
    for (const char* c = names; *c; ++c) P.AddTrack(QString(QChar(*c)) + S(".mp3"), {});
    P.EndUpdate(0, false);
    // Tests count only the notices caused by their own edits.
    Notified = 0;
  }
  /// The first letters of the items' texts.
  QString Order() const {
    QString s;
    for (int i = 0; i < P.Count(); ++i) s += QFileInfo(P.Items(i).FN).fileName().at(0);
    return s;
  }

  TFakeOwner Owner;
  TPlaylist P;
  int Notified = 0;
};

// New items get increasing ItemIds and -1 in every optional numeric field; Clone copies the
// content fields but not the playback-state ones, and Init returns add parameters to their
// defaults.
TEST(PlaylistItem, NewItemCloneAndParams) {
  TPlaylistItem a;
  TPlaylistItem b;
  EXPECT_GT(b.ItemId, a.ItemId);
  EXPECT_EQ(a.T.Duration, -1);
  for (int v : {a.CueIn, a.CueOut, a.FadeIn, a.FadeOut, a.Mix, a.FadeInFixed, a.FadeOutFixed,
                a.Listeners, a.User})
    EXPECT_EQ(v, -1);
  EXPECT_EQ(a.StartTime, -1);
  EXPECT_EQ(a.TempStartTime, -1);
  EXPECT_EQ(a.Kind, ikTrack);
  EXPECT_FALSE(a.NextTrackT);

  a.FN = S("x.mp3");
  a.T.Title = S("T");
  a.TrackTitle = S("Title");
  a.Scheduled = true;
  a.Played = true;
  a.EventId = 7;
  a.User = 13;
  a.CueIn = 100;
  a.Level = -2;
  a.Kind = ikHourMarker;
  a.DurationLimit = 5000;
  a.FadeInFixed = 30;
  a.NextTrackT = std::make_unique<TPlaylistEntry>();
  // The clone gets a fresh ItemId, so it never collides with the source in GetItemById.
  const auto c = a.Clone();
  EXPECT_NE(c->ItemId, a.ItemId);
  EXPECT_EQ(c->FN, a.FN);
  EXPECT_EQ(c->T.Title, S("T"));
  EXPECT_EQ(c->TrackTitle, a.TrackTitle);
  EXPECT_TRUE(c->Scheduled);
  EXPECT_EQ(c->CueIn, 100);
  EXPECT_EQ(c->Level, -2);
  EXPECT_EQ(c->Kind, ikHourMarker);
  EXPECT_EQ(c->DurationLimit, 5000);
  // Not among the fields a clone takes.
  EXPECT_FALSE(c->Played);
  EXPECT_EQ(c->EventId, 0);
  EXPECT_EQ(c->User, -1);
  EXPECT_EQ(c->FadeInFixed, -1);
  EXPECT_FALSE(c->NextTrackT);

  TPlaylistAddParams p;
  p.Position = 4;
  p.Shuffle = true;
  p.UserDir = S("u");
  p.LoadFlags = lfLoadPlayed;
  p.Init();
  EXPECT_EQ(p.Position, -1);
  EXPECT_FALSE(p.Shuffle);
  EXPECT_TRUE(p.UserDir.isEmpty());
  EXPECT_EQ(p.LoadFlags, 0u);
}

// Start and end come from the item's own cue points first, then the entry's, then 0 and the entry
// duration; duration is end minus start, e.g. 9000 - 1000 = 8000 in the first case.
TEST(PlaylistItem, PositionsAndDurations) {
  struct TCase {
    const char* Name;
    const char* FN;
    int CueIn, CueOut, TCueIn, TCueOut, TDuration;
    int Start, End;
    int64_t Duration;
  } cases[] = {
      {"item overrides", "a.mp3", 1000, 9000, 500, 9500, 10000, 1000, 9000, 8000},
      {"entry points", "a.mp3", -1, -1, 500, 9500, 10000, 500, 9500, 9000},
      {"none", "a.mp3", -1, -1, -1, -1, 10000, 0, 10000, 10000},
      {"pause in seconds", "pause #30", -1, -1, -1, -1, 0, 0, 0, 30000},
      {"pause in minutes", "pause 2", -1, -1, -1, -1, 0, 0, 0, 120000},
      {"stream with length", "http://host/live #60", -1, -1, -1, -1, 0, 0, 0, 60000},
      // Longer than 24 days must not wrap.
      {"long pause", "pause #3000000", -1, -1, -1, -1, 0, 0, 0, 3000000000LL},
  };
  for (const TCase& c : cases) {
    TPlaylistItem it;
    it.FN = S(c.FN);
    it.CueIn = c.CueIn;
    it.CueOut = c.CueOut;
    it.T.CueIn = c.TCueIn;
    it.T.CueOut = c.TCueOut;
    it.T.Duration = c.TDuration;
    EXPECT_EQ(it.GetTrackStartPos(), c.Start) << c.Name;
    EXPECT_EQ(it.GetTrackEndPos(), c.End) << c.Name;
    EXPECT_EQ(it.GetDuration(), c.Duration) << c.Name;
  }

  TPlaylistItem it;
  it.FN = S("a.mp3");
  EXPECT_EQ(it.GetFilename(), S("a.mp3"));
  it.NextTrackT = std::make_unique<TPlaylistEntry>();
  it.NextTrackT->Filename = S("b.mp3");
  // A prepared next-track entry takes precedence over FN as the file name.
  EXPECT_EQ(it.GetFilename(), S("b.mp3"));
  it.FreeNextTrackT();
  EXPECT_FALSE(it.NextTrackT);
  // With default Level 0 and Mix -1 there is no custom crossfade; a nonzero Level or a Mix of 0 or
  // more makes one.
  EXPECT_FALSE(it.HasCustomCrossfade());
  it.Level = 0.5;
  EXPECT_TRUE(it.HasCustomCrossfade());
  it.Level = 0;
  it.Mix = 0;
  EXPECT_TRUE(it.HasCustomCrossfade());
}

// Positions are traced from "abc": x at 0 gives xabc, y at Count gives xabcy, z appends, m at 2
// gives xambcyz.
TEST_F(PlaylistModel, AddTrackPositionsAndKinds) {
  Fill("abc");
  TPlaylistAddParams p;
  p.Position = 0;
  P.AddTrack(S("x.mp3"), p);
  p.Position = P.Count();
  P.AddTrack(S("y.mp3"), p);
  p.Position = -7;  // any negative position appends
  P.AddTrack(S("z.mp3"), p);
  p.Position = 2;
  P.AddTrack(S("m.mp3"), p);
  EXPECT_EQ(Order(), S("xambcyz"));
  // Each AddTrack outside an update bracket sends its own notice, so four inserts give four
  // notices, four owner calls and four matching log lines.
  EXPECT_EQ(Notified, 4);
  EXPECT_EQ(Owner.Changes, 4);
  EXPECT_EQ(Owner.Log.filter(S("PlaylistChanged; Id=2")).size(), 4);

  p.Init();
  p.Scheduled = true;
  p.EventId = 9;
  p.BroadcastTitle = S("On air");
  p.DurationLimit = 60000;
  // The kind is taken from the extension regardless of case: ".COMMENT" makes a comment and
  // ".HourMarker" an hour marker, and the add parameters are copied onto the item.
  P.AddTrack(S("/notes/Break.COMMENT"), p);
  P.AddTrack(S("/x/12.HourMarker"), p);
  const TPlaylistItem& c = P.Items(P.Count() - 2);
  EXPECT_EQ(c.Kind, ikComment);
  EXPECT_EQ(c.T.Filename, S("/notes/Break.COMMENT"));
  EXPECT_TRUE(c.Scheduled);
  EXPECT_EQ(c.EventId, 9);
  EXPECT_EQ(c.BroadcastTitle, S("On air"));
  EXPECT_EQ(c.DurationLimit, 60000);
  EXPECT_EQ(P.Items(P.Count() - 1).Kind, ikHourMarker);
  // An inserted track gets a non-empty TrackTitle at once.
  EXPECT_FALSE(P.Items(0).TrackTitle.isEmpty());

  EXPECT_TRUE(P.LastChanged() > 0);
  try {
    (void)P.Items(P.Count());
    FAIL() << "no exception";
  } catch (const EArgumentOutOfRangeException& e) {
    // The message holds the bad index and the count: index 9 of a list of 9 items (xambcyz plus
    // two).
    EXPECT_EQ(e.Message(), S("Argument out of range (9/9)."));
  }
  EXPECT_THROW((void)P.GetPlaylistItem(-1), EArgumentOutOfRangeException);
  // Inserting at Count appends, but Count + 1 is rejected; list edits throw EListError, while item
  // access throws EArgumentOutOfRangeException.
  EXPECT_THROW(P.InsertItem(std::make_unique<TPlaylistItem>(), P.Count() + 1), EListError);
  EXPECT_THROW(P.DelTrack(P.Count()), EListError);
  EXPECT_THROW(P.Move(0, -1), EListError);
  // None of the rejected calls changed the list.
  EXPECT_EQ(P.Count(), 9);
}

TEST_F(PlaylistModel, EditsAndUndo) {
  using TEdit = std::function<void(TPlaylist&)>;
  // The sort passes the column given to SortList straight to the comparator.
  auto byName = [](int col, const TPlaylistItem& a, const TPlaylistItem& b) {
    EXPECT_EQ(col, 3);
    return QString::compare(a.FN, b.FN);
  };
  struct TCase {
    const char* Name;
    TEdit Edit;
    const char* After;
    int Notifications;
  } cases[] = {
      {"relocate not ascending", [](TPlaylist& p) { p.Relocate({3, 1}, 1); }, "adbec", 0},
      {"relocate down", [](TPlaylist& p) { p.Relocate({1, 3}, 1); }, "abdce", 1},
      {"relocate up", [](TPlaylist& p) { p.Relocate({1, 2}, -1); }, "dbaec", 1},
      {"relocate past the end", [](TPlaylist& p) { p.Relocate({3, 4}, 1); }, "adbec", 0},
      {"relocate index below the list", [](TPlaylist& p) { p.Relocate({-1}, 1); }, "adbec", 0},
      {"relocate index past the list", [](TPlaylist& p) { p.Relocate({5}, -1); }, "adbec", 0},
      {"relocate twice one index", [](TPlaylist& p) { p.Relocate({1, 1}, 1); }, "adbec", 0},
      {"relocate nothing", [](TPlaylist& p) { p.Relocate({}, 1); }, "adbec", 0},
      {"move", [](TPlaylist& p) { p.Move(0, 4); }, "dbeca", 1},
      {"exchange", [](TPlaylist& p) { p.Exchange(1, 3); }, "aebdc", 1},
      {"delete", [](TPlaylist& p) { p.DelTrack(2); }, "adec", 1},
      {"remove", [](TPlaylist& p) { EXPECT_EQ(p.Remove(&p.Items(4)), 4); }, "adbe", 1},
      {"sort ascending", [&](TPlaylist& p) { p.SortList(3, 1, byName); }, "abcde", 1},
      {"sort descending", [&](TPlaylist& p) { p.SortList(3, -1, byName); }, "edcba", 1},
      {"clear", [](TPlaylist& p) { p.ClearPlaylist(cfAll); }, "", 1},
      {"insert item", [](TPlaylist& p) {
         auto it = std::make_unique<TPlaylistItem>();
         it->FN = S("z");
         p.InsertItem(std::move(it), 1);
       }, "azdbec", 1},
  };
  // Each case starts from the same list with item 2 ("b") carrying Played, EventId and User,
  // fields Clone leaves out, so the undo check shows snapshots keep them.
  for (const TCase& c : cases) {
    P.ClearPlaylist(cfAll);
    Fill("adbec");
    P.Items(2).Played = true;
    P.Items(2).EventId = 4;
    P.Items(2).User = 17;
    // The snapshot must be taken before the edit; Undo returns to it.
    P.AddUndo();
    c.Edit(P);
    EXPECT_EQ(Order(), S(c.After)) << c.Name;
    EXPECT_EQ(Notified, c.Notifications) << c.Name;
    // The snapshot taken before the edit (a sort takes its own on top).
    while (P.CanUndo()) P.Undo();
    EXPECT_EQ(Order(), S("adbec")) << c.Name;
    const TPlaylistItem& b = P.Items(2);
    EXPECT_TRUE(b.Played) << c.Name;
    EXPECT_EQ(b.EventId, 4) << c.Name;
    EXPECT_EQ(b.User, 17) << c.Name;
  }
  EXPECT_EQ(P.Remove(nullptr), -1);
}

// Snapshots are taken before each of b..f is added, so the stack holds a, ab, abc, abcd, abcde;
// the sixth AddUndo stores abcdef and drops a, leaving five.
TEST_F(PlaylistModel, UndoKeepsFiveSnapshotsTheirIdsAndTheCurrentTrack) {
  Fill("a");
  for (const char* n : {"b", "c", "d", "e", "f"}) {
    P.AddUndo();
    P.AddTrack(S(n) + S(".mp3"), {});
  }
  EXPECT_EQ(Order(), S("abcdef"));
  P.AddUndo();  // the sixth drops the oldest ("a")
  P.SetCurrentTrack(&P.Items(4));  // playing "e"
  std::vector<int> ids;
  for (int i = 0; i < P.Count(); ++i) ids.push_back(P.Items(i).ItemId);
  // The deletion itself takes no snapshot, so the following Undo returns to abcdef.
  P.DelTrack(1);
  P.Undo();
  EXPECT_EQ(Order(), S("abcdef"));
  // The playing item and what refers to it (queue, next item) stay the same.
  for (int i = 0; i < P.Count(); ++i) {
    EXPECT_EQ(P.Items(i).ItemId, ids[size_t(i)]) << "restored items keep their ids";
    EXPECT_EQ(P.GetItemById(P.Items(i).ItemId), &P.Items(i));
  }
  ASSERT_NE(P.CurrentTrack(), nullptr);
  EXPECT_EQ(P.CurrentTrack()->ItemId, ids[4]);
  EXPECT_EQ(P.CurrentTrackIndex(), 4);
  // The next snapshot is abcde, which has no "f".
  P.SetCurrentTrack(&P.Items(5));  // "f", which the next snapshot lacks
  P.Undo();
  EXPECT_EQ(Order(), S("abcde"));
  EXPECT_EQ(P.CurrentTrack(), nullptr) << "a current track the snapshot lacks is cleared";
  EXPECT_EQ(P.CurrentTrackIndex(), -1);
  // Two Undo calls have already been made (abcdef and abcde), so the count starts at 2 and the
  // three further ones reach kUndoDepth.
  int undone = 2;
  std::vector<QString> orders;
  while (P.CanUndo()) {
    P.Undo();
    orders.push_back(Order());
    ++undone;
  }
  EXPECT_EQ(undone, TPlaylist::kUndoDepth);
  EXPECT_EQ(orders, (std::vector<QString>{S("abcd"), S("abc"), S("ab")}));
  P.Undo();  // nothing left: no change
  EXPECT_EQ(Order(), S("ab"));
}

// Nested brackets: the first EndUpdate only closes the inner one, so the notice waits until the
// outer bracket closes, and then it is sent once for all four edits.
TEST_F(PlaylistModel, UpdateBracketNotifiesOnce) {
  Fill("abc");
  P.BeginUpdate();
  P.BeginUpdate();
  P.AddTrack(S("x.mp3"), {});
  P.Move(0, 1);
  P.EndUpdate(5, true);
  EXPECT_EQ(Notified, 0);
  P.DelTrack(0);
  P.EndUpdate(5, true);
  EXPECT_EQ(Notified, 1);
  // The id passed to EndUpdate appears in the log line.
  EXPECT_TRUE(Owner.Log.contains(S("PlaylistEndUpdate; Id=5")));
  EXPECT_TRUE(Owner.Log.contains(S("PlaylistChanged; Id=8")));

  P.BeginUpdate();
  P.Exchange(0, 1);
  // EndUpdate with false as its second argument closes the bracket without a notice.
  P.EndUpdate(5, false);
  EXPECT_EQ(Notified, 1);

  Owner.Shutdown = true;
  P.AddTrack(S("y.mp3"), {});
  EXPECT_EQ(Notified, 1) << "no notices while playback shuts down";
}

// The current item is tracked by identity, so its index follows moves and inserts, and the owner's
// last-started index is kept in step.
TEST_F(PlaylistModel, CurrentTrackFollowsEditsAndClears) {
  Fill("abcde");
  int currentChanges = 0;
  P.OnCurrentTrackChanged = [&](TPlaylist* p) {
    EXPECT_EQ(p, &P);
    ++currentChanges;
  };
  P.SetCurrentTrack(&P.Items(2));
  EXPECT_EQ(currentChanges, 1);
  P.Move(2, 0);
  EXPECT_EQ(P.CurrentTrackIndex(), 0);
  EXPECT_EQ(Owner.LastStarted, 0) << "the last-started index follows the current item";
  TPlaylistAddParams first;
  first.Position = 0;
  P.AddTrack(S("x.mp3"), first);
  EXPECT_EQ(P.CurrentTrackIndex(), 1);
  EXPECT_EQ(P.CurrentTrack()->FN, S("c.mp3"));

  // cfBelow removes the items after the current one; from xc d e only x and c remain.
  P.ClearPlaylist(cfBelow);
  EXPECT_EQ(Order(), S("xc"));
  EXPECT_EQ(Owner.LastStarted, 1) << "the current item stays, and so does its index";
  // An empty fill only resets Notified.
  Fill("");
  P.AddTrack(S("y.mp3"), {});
  // cfAbove removes the items before the current one: x c y becomes c y.
  P.ClearPlaylist(cfAbove);
  EXPECT_EQ(Order(), S("cy"));
  EXPECT_EQ(P.CurrentTrackIndex(), 0);

  // Removing the current item leaves no dangling current track.
  EXPECT_EQ(P.Remove(P.CurrentTrack()), 0);
  EXPECT_EQ(P.CurrentTrack(), nullptr);
  EXPECT_EQ(P.CurrentTrackIndex(), -1);

  // Deleting by index clears the current track too.
  P.SetCurrentTrack(&P.Items(0));
  P.DelTrack(0);
  EXPECT_EQ(P.CurrentTrack(), nullptr);

  Fill("ab");
  P.SetCurrentTrack(&P.Items(1));
  // When the current playlist is cleared while the owner has a last-started index, it is set to
  // -2; a value of -1 is left alone, and so is any value when the playlist is not the owner's
  // current one.
  Owner.LastStarted = 1;
  P.ClearPlaylist(cfAll);
  EXPECT_EQ(P.Count(), 0);
  EXPECT_EQ(P.CurrentTrack(), nullptr);
  EXPECT_EQ(Owner.LastStarted, -2) << "the controller continues from the first item";
  Owner.LastStarted = -1;
  P.ClearPlaylist(cfAll);
  EXPECT_EQ(Owner.LastStarted, -1);
  Owner.Current = false;
  Owner.LastStarted = 3;
  P.ClearPlaylist(cfAll);
  EXPECT_EQ(Owner.LastStarted, 3) << "not the controller's current playlist";
  EXPECT_GT(Owner.QueueCleanups, 0);
}

// FindNextPlayable returns the next track-kind item strictly beyond From in the Delta direction,
// or -1; Out gets where the search stopped, Count past the end or -1 before the start, and From
// itself when Delta is 0.
TEST_F(PlaylistModel, NextPlayableSkipsCommentsMarkersAndSkipItems) {
  // t = track, c = comment, h = hour marker, s = skip item
  struct TCase {
    const char* Kinds;
    int From, Delta, Expected, Out;
  } cases[] = {
      {"ccc", -1, 1, -1, 3},
      {"ccc", 3, -1, -1, -1},
      {"tct", 0, 1, 2, 2},
      {"tcht", 0, 1, 3, 3},
      {"tsct", 0, 1, 3, 3},
      {"tcht", 3, -1, 0, 0},
      {"tcc", 0, 1, -1, 3},
      {"ttt", -1, 1, 0, 0},
      {"ttt", 2, 1, -1, 3},
      {"", -1, 1, -1, 0},
      {"tt", 0, 0, -1, 0},
  };
  for (const TCase& c : cases) {
    P.ClearPlaylist(cfAll);
    for (const char* k = c.Kinds; *k; ++k) {
      // The item kind comes from the extension; 's' adds a plain track whose kind is set to
      // ikSkipTrack afterwards.
      P.AddTrack(*k == 'c' ? S("x.comment") : *k == 'h' ? S("x.hourmarker") : S("t.mp3"), {});
      if (*k == 's') P.Items(P.Count() - 1).Kind = ikSkipTrack;
    }
    int out = -99;
    EXPECT_EQ(P.FindNextPlayable(c.From, c.Delta, out), c.Expected) << c.Kinds << " from " << c.From;
    EXPECT_EQ(out, c.Out) << c.Kinds << " from " << c.From;
    EXPECT_EQ(P.GetNextPlayableIndex(c.From, c.Delta), c.Expected) << c.Kinds;
  }
}

/// File types 2 "Jingle", 3 "Ad", 4 "Music" matched by identifier.
class PlaylistSkipRules : public PlaylistModel {
protected:
  // Owner and profile get the same five types: index 0 Reserve, 1 General, then Jingle, Ad and
  // Music at 2 to 4, whose Ids are the lowercase names items are matched on.
  void SetUp() override {
    PlaylistModel::SetUp();
    for (TFileTypesArray* types : {&Types, &Profile.FileTypes}) {
      types->Clear();
      types->Add().Name = S("Reserve");
      types->Add().Name = S("General");
      for (const char* n : {"Jingle", "Ad", "Music"}) {
        TPlFileType& t = types->Add();
        t.Name = S(n);
        t.Id = S(n).toLower();
      }
    }
    TItemKindsSources s;
    s.Profile = &Profile;
    // Item kinds are looked up through a process-wide source, so TearDown must unregister the
    // profile before it is destroyed.
    SetItemKindsSources(s);
    Owner.Types = &Types;
  }
  void TearDown() override { SetItemKindsSources({}); }

  void Add(const char* type, bool scheduled = false) {
    TPlaylistAddParams p;
    p.Scheduled = scheduled;
    P.AddTrack(S(type) + S(".mp3"), p);
    // FileTypeIndex matches this Identifier against the type Ids, so "jingle" maps to index 2.
    P.Items(P.Count() - 1).T.ExtW().Identifier = S(type);
  }

  TFileTypesArray Types;
  TProfile Profile{TProfileEnvironment{}};
};

// With music 0 playing, jingle 1 is skipped because it follows music, ad 2 because it precedes
// music 3, so the search returns 3 and flags both skipped items.
TEST_F(PlaylistSkipRules, FileTypeRulesFromThePlayingItem) {
  Add("music");
  Add("jingle");
  Add("ad");
  Add("music");
  Add("music");
  EXPECT_EQ(P.Items(1).FileTypeIndex(), 2);
  Types[2].SkipAfterFileTypes = true;      // no jingle right after music
  Types[2].SkipFTList.Add(S("music"));      // names ignore case
  Types[3].SkipBeforeFileTypes = true;      // no ad right before music
  Types[3].SkipBeforeFTList.Add(S("Music"));

  Owner.Playing = &P.Items(0);
  int out = 0;
  EXPECT_EQ(P.FindNextPlayable(0, 1, out), 3);
  EXPECT_TRUE(P.Items(1).ItemFlags & ifSkippedOnNext);
  EXPECT_TRUE(P.Items(2).ItemFlags & ifSkippedOnNext);
  EXPECT_TRUE(Owner.Log.contains(S("ItemIsSkipped = 1 (after FT)")));
  EXPECT_TRUE(Owner.Log.contains(S("ItemIsSkipped = 1 (before FT)")));

  // Not from the playing item: the rules do not apply.
  EXPECT_EQ(P.GetNextPlayableIndex(-1, 1), 0);
  Owner.Playing = &P.Items(4);
  // The search starts at 0 while item 4 plays, so no rule applies and item 1 is returned.
  EXPECT_EQ(P.GetNextPlayableIndex(0, 1), 1);
  EXPECT_FALSE(P.Items(1).ItemFlags & ifSkippedOnNext) << "flag cleared when chosen";

  Owner.Playing = &P.Items(0);
  Owner.Repeat = true;
  EXPECT_EQ(P.GetNextPlayableIndex(0, 1), 1) << "repeat-track turns both off";
  Owner.Repeat = false;

  // After a scheduled item, an unscheduled one of a SkipAfterScheduled type.
  P.ClearPlaylist(cfAll);
  Add("music", true);
  Add("ad");
  Add("ad", true);
  Types[3].SkipBeforeFileTypes = false;
  Types[3].SkipAfterScheduled = true;
  Owner.Playing = &P.Items(0);
  // Scheduled music plays; the unscheduled ad at 1 is skipped by SkipAfterScheduled and the
  // scheduled ad at 2 is chosen.
  EXPECT_EQ(P.GetNextPlayableIndex(0, 1), 2);
  EXPECT_TRUE(Owner.Log.contains(S("ItemIsSkipped = 1 (scheduled)")));

  // An owner with fewer types than the profile (Blendry keeps two): the item
  // counts as general, and nothing reads past the list.
  TFileTypesArray two;
  two.Add().Name = S("Reserve");
  two.Add().Name = S("General");
  Owner.Types = &two;
  // The item's type index 3 is past this two-entry list, so it counts as general and is not
  // skipped.
  EXPECT_FALSE(P.ItemIsSkipped(1));
  Owner.Types = nullptr;
  EXPECT_FALSE(P.ItemIsSkipped(1));
}

// ---- Folders, playlist files and the saved state ----

QByteArray StateFile(int items, bool played) {
  // Writes a saved state stream: a TPlaylistState object with a collection C holding one entry per
  // item, its numbers in different widths (Int16 CueIn, Int8 FadeIn, Int32 CueOut and Mix,
  // Extended Level) and the Played value chosen by played.
  TTpf0Writer w;
  w.Signature().Object(S("TPlaylistState")).Name(S("C")).CollectionBegin();
  for (int i = 0; i < items; ++i) {
    w.Item()
        .Name(S("Played")).Byte(played ? 9 : 8)
        .Name(S("Scheduled")).True()
        .Name(S("CueIn")).Int16(static_cast<int16_t>(100 * (i + 1)))
        .Name(S("FadeIn")).Int8(-1)
        .Name(S("CueOut")).Int32(90000 + i)
        .Name(S("Mix")).Int32(85000)
        .Name(S("Level")).Extended(-1.5 * (i + 1))
        .End();
  }
  w.End();
  w.End().End();
  return w.Data();
}

class PlaylistFiles : public PlaylistModel {
protected:
  // Writes a file into the test's temporary folder and returns its full path.
  QString List(const char* name, const QByteArray& text) { return Dir.Write(S(name), text); }
  TTestDir Dir;
};

TEST_F(PlaylistFiles, PlaylistWithItsStateFile) {
  const QString list = List("show.m3u", "#EXTM3U\r\n#EXTINF:10,Stream Name\r\nhttp://host/live\r\n"
                                        "b.mp3\r\npause #5\r\n");
  Fill("xy");
  TPlaylistAddParams p;
  p.Position = 1;
  p.LoadFlags = lfLoadPlayed;
  // The state file is found by appending ".state" to the playlist's path.
  Dir.Write(S("show.m3u.state"), StateFile(3, true));
  EXPECT_EQ(P.InsertTracks(list, p), 3);
  // The whole insertion sends one notice, and its end-update log carries the number of items
  // inserted.
  EXPECT_EQ(Notified, 1);
  EXPECT_TRUE(Owner.Log.contains(S("PlaylistEndUpdate; Id=3")));
  ASSERT_EQ(P.Count(), 5);
  EXPECT_EQ(P.Items(0).FN, S("x.mp3"));
  EXPECT_EQ(P.Items(4).FN, S("y.mp3"));
  EXPECT_EQ(P.Items(1).FN, S("http://host/live"));
  EXPECT_EQ(P.Items(1).BroadcastTitle, S("Stream Name")) << "a stream keeps its playlist title";
  EXPECT_TRUE(P.Items(2).BroadcastTitle.isEmpty());
  for (int i = 0; i < 3; ++i) {
    const TPlaylistItem& it = P.Items(1 + i);
    EXPECT_EQ(it.CueIn, 100 * (i + 1));
    EXPECT_EQ(it.FadeIn, -1);
    EXPECT_EQ(it.FadeOut, -1);
    EXPECT_EQ(it.CueOut, 90000 + i);
    EXPECT_EQ(it.Mix, 85000);
    EXPECT_DOUBLE_EQ(it.Level, -1.5 * (i + 1));
    EXPECT_TRUE(it.Played);
    // Played is taken because lfLoadPlayed was given; Scheduled needs lfLoadScheduled as well.
    EXPECT_FALSE(it.Scheduled) << "only with lfLoadScheduled";
  }
  EXPECT_EQ(P.Items(0).CueIn, -1);

  // A state for another item count, a damaged one and a foreign one are skipped.
  const QByteArray good = StateFile(3, true);
  TTpf0Writer foreign;
  foreign.Signature().Object(S("TPlayerIni")).Name(S("C")).CollectionBegin().Item().End();
  foreign.End().End().End();
  // A state for two items, one cut short by 9 bytes, one for another object type and bare junk
  // after the signature are all ignored; the items still load with default cue points.
  for (const QByteArray& bad : {StateFile(2, true), good.left(good.size() - 9), foreign.Data(),
                                QByteArray("TPF0\xff\xff\xff\xff")}) {
    P.ClearPlaylist(cfAll);
    Dir.Write(S("show.m3u.state"), bad);
    EXPECT_EQ(P.InsertTracks(list, {}), 3);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(P.Items(i).CueIn, -1);
  }

  // The state applies to the items inserted, even at the end.
  P.ClearPlaylist(cfAll);
  Dir.Write(S("show.m3u.state"), StateFile(3, false));
  p.Init();
  p.LoadFlags = lfLoadScheduled | lfLoadPlayed;
  // The inserted items start at index 0 here, and the state is applied from there.
  EXPECT_EQ(P.InsertTracks(list, p), 3);
  EXPECT_TRUE(P.Items(0).Scheduled);
  EXPECT_FALSE(P.Items(0).Played);

  // A missing playlist returns -1 and leaves the list as it was.
  EXPECT_EQ(P.InsertTracks(Dir.File(S("missing.m3u")), {}), -1);
  EXPECT_EQ(P.Count(), 3);

  // A negative start can only come from a caller's fault.
  Dir.Write(S("show.m3u.state"), StateFile(3, false));
  EXPECT_THROW(LoadPlaylistStateFile(list + S(".state"), P, -1, 0, 3), EListError);
}

TEST_F(PlaylistFiles, UserDirDirectInputAndInsertPosition) {
  QDir(Dir.Path()).mkdir(S("user"));
  Dir.Write(S("user/l.m3u"), "one.mp3\r\ntwo.mp3\r\n");
  Fill("xyz");
  TPlaylistAddParams p;
  // A relative playlist name is resolved in UserDir, with or without a trailing separator.
  p.UserDir = Dir.File(S("user"));  // no separator at its end
  p.Position = 1;
  EXPECT_EQ(P.InsertTracks(S("l.m3u"), p), 2);
  // Inserted at 1: one.mp3 and two.mp3 between x and y give x o t y z.
  EXPECT_EQ(Order(), S("xotyz"));
  EXPECT_EQ(P.Items(1).FN, Dir.File(S("user/one.mp3")));
  p.UserDir += u'/';
  p.Position = -3;  // appends
  // A leading backslash on the name is dropped before joining it to UserDir; the negative position
  // appends, so the items land at 5 and 6.
  EXPECT_EQ(P.InsertTracks(S("\\l.m3u"), p), 2);
  EXPECT_EQ(P.Items(5).FN, Dir.File(S("user/one.mp3")));
  // An absolute path never takes the user folder.
  EXPECT_EQ(P.InsertTracks(Dir.File(S("user/l.m3u")), p), 2);

  p.Init();
  p.PlaylistDirectInput = true;
  p.Position = 0;
  // With PlaylistDirectInput the text itself is parsed as playlist content.
  EXPECT_EQ(P.InsertTracks(S("#EXTM3U\nfirst.mp3\nsecond.mp3\n"), p), 2);
  EXPECT_EQ(P.Items(0).FN, S("first.mp3"));
  EXPECT_EQ(P.Items(1).FN, S("second.mp3"));
}

TEST_F(PlaylistFiles, FolderShuffledOnlyWithTheTrailingMarker) {
  QDir(Dir.Path()).mkdir(S("music"));
  QStringList names;
  for (int i = 0; i < 12; ++i) {
    // Zero-padded names make name order match number order, so the expected list is sorted.
    const QString n = QStringLiteral("t%1.mp3").arg(i, 2, 10, QChar(u'0'));
    Dir.Write(S("music/") + n, "x");
    names << Dir.File(S("music/") + n);
  }
  auto texts = [this] {
    QStringList l;
    for (int i = 0; i < P.Count(); ++i) l << P.Items(i).FN;
    return l;
  };
  TPlaylistAddParams p;
  p.IsFolder = true;
  p.BroadcastTitle = S("Folder");
  // Without a trailing separator the folder's files are added in name order, each with the
  // folder's BroadcastTitle.
  EXPECT_EQ(P.InsertTracks(Dir.File(S("music")), p), 12);
  EXPECT_EQ(texts(), names);
  EXPECT_EQ(P.Items(0).BroadcastTitle, S("Folder"));

  P.ClearPlaylist(cfAll);
  // The trailing separator shuffles the files; seeding first makes the order repeatable and the
  // result a permutation of the same names.
  P.SetRandomSeed(42);
  EXPECT_EQ(P.InsertTracks(Dir.File(S("music")) + u'/', p), 12);
  const QStringList shuffled = texts();
  EXPECT_NE(shuffled, names);
  QStringList sorted = shuffled;
  sorted.sort();
  EXPECT_EQ(sorted, names);
  P.ClearPlaylist(cfAll);
  P.SetRandomSeed(42);
  P.InsertTracks(Dir.File(S("music")) + u'/', p);
  EXPECT_EQ(texts(), shuffled) << "the same seed gives the same order";
}

// ---- Track-information loading ----

/// A loader thread that runs until it is told to stop.
class TFakeLoader : public THxThread {
public:
  // Only counts its ending in the atomic owned by the test, which outlives the thread.
  explicit TFakeLoader(std::atomic<int>& ended) : THxThread(false, S("FakeLoader")), FEnded(ended) {}

protected:
  void Execute() override {
    while (!Terminated()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ++FEnded;
  }

private:
  std::atomic<int>& FEnded;
};

TEST_F(PlaylistModel, InfoLoadStartsAfterChangesAndStopsOnTheNext) {
  std::atomic<int> ended{0};
  int started = 0;
  // The factory is process-wide; it is reset to empty at the end of the test.
  SetPlaylistInfoLoaderFactory([&](TPlaylist& p, TTrackListBase*) -> THxThread* {
    EXPECT_EQ(&p, &P);
    ++started;
    return THxThread::Launch<TFakeLoader>(ended);
  });
  Fill("a");
  // The bracketed fill closed with false does not arm the load timer; a single unbracketed change
  // below arms it at 100 ms.
  EXPECT_FALSE(P.InfoLoadTimer().isActive()) << "nothing changed outside the bracket";
  P.AddTrack(S("b.mp3"), {});
  EXPECT_TRUE(P.InfoLoadTimer().isActive());
  EXPECT_EQ(P.InfoLoadTimer().interval(), 100);
  EXPECT_EQ(P.InfoLoadState(), lsDone);
  P.DoStartInfoLoad();
  EXPECT_EQ(started, 1);
  EXPECT_EQ(P.InfoLoadState(), lsLoading);
  EXPECT_TRUE(P.InfoLoading());
  EXPECT_TRUE(Owner.Log.contains(QStringLiteral("DoStartInfoLoad[PLid=%1]").arg(P.PlaylistId())));

  // A change while loading stops the running loader at once, and its thread ends through the
  // background terminators, waited for here for up to 5 s.
  P.AddTrack(S("c.mp3"), {});  // a change stops the loader at once
  EXPECT_FALSE(P.InfoLoading());
  EXPECT_TRUE(Owner.Log.contains(QStringLiteral("StopInfoLoad[PLid=%1]").arg(P.PlaylistId())));
  EXPECT_TRUE(FinishBackgroundTerminators(std::chrono::seconds(5)));
  EXPECT_EQ(ended.load(), 1);

  // The timer starts the next load.
  QElapsedTimer t;
  t.start();
  while (started < 2 && t.elapsed() < 5000) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  EXPECT_EQ(started, 2);
  EXPECT_FALSE(P.InfoLoadTimer().isActive());

  // Items report in; the next track tells the owner.
  int updated = -2, loaded = 0;
  P.OnTrackInfoUpdated = [&](int i) { updated = i; };
  P.OnTracksInfoLoaded = [&](TPlaylist*) { ++loaded; };
  P.Items(1).T.Artist = S("Artist");
  P.Items(1).T.Title = S("Song");
  Owner.Next = &P.Items(1);
  // A report stores the index, rebuilds TrackTitle as "Artist - Song" and, since item 1 is the
  // owner's next track, tells the owner.
  P.InfoLoadTrackUpdated(1);
  EXPECT_EQ(updated, 1);
  EXPECT_EQ(P.LastUpdatedTrackIdx(), 1);
  EXPECT_EQ(P.Items(1).TrackTitle, S("Artist - Song"));
  EXPECT_EQ(Owner.NextUpdates, 1);
  EXPECT_TRUE(Owner.Log.contains(QStringLiteral("NextTrack Info Update[%1,1]").arg(P.PlaylistId())));
  P.InfoLoadTrackUpdated(7);  // gone meanwhile: ignored
  EXPECT_EQ(P.LastUpdatedTrackIdx(), 1);
  // -1 marks the end of loading: state lsLoaded, no last index, one OnTracksInfoLoaded call.
  P.InfoLoadTrackUpdated(-1);
  EXPECT_EQ(P.InfoLoadState(), lsLoaded);
  EXPECT_EQ(P.LastUpdatedTrackIdx(), -1);
  EXPECT_EQ(loaded, 1);
  EXPECT_FALSE(P.InfoLoading());

  // With false, each setter changes one state only: NeedUpdate only leaves lsDone and Done only
  // leaves lsLoaded; with true, both set their state unconditionally.
  P.SetInfoLoadStateNeedUpdate(false);
  EXPECT_EQ(P.InfoLoadState(), lsLoaded);
  P.SetInfoLoadStateDone(false);
  EXPECT_EQ(P.InfoLoadState(), lsDone);
  P.SetInfoLoadStateNeedUpdate(false);
  EXPECT_EQ(P.InfoLoadState(), lsNeedUpdate);
  P.SetInfoLoadStateDone(false);
  EXPECT_EQ(P.InfoLoadState(), lsNeedUpdate);
  P.SetInfoLoadStateDone(true);
  EXPECT_EQ(P.InfoLoadState(), lsDone);
  P.SetInfoLoadStateNeedUpdate(true);
  EXPECT_EQ(P.InfoLoadState(), lsNeedUpdate);

  Owner.Shutdown = true;
  P.DoStartInfoLoad();
  EXPECT_EQ(started, 2) << "no load while playback shuts down";
  P.InfoLoadTrackUpdated(-1);
  EXPECT_EQ(loaded, 1);
  SetPlaylistInfoLoaderFactory({});
  EXPECT_TRUE(FinishBackgroundTerminators(std::chrono::seconds(5)));
}

// Each playlist registers under a distinct id while it lives and is removed when destroyed; the
// sizes assume no other playlist exists during this test.
TEST(PlaylistRegistry, ListsLivePlaylistsById) {
  auto a = std::make_unique<TPlaylist>();
  auto b = std::make_unique<TPlaylist>();
  EXPECT_NE(a->PlaylistId(), b->PlaylistId());
  EXPECT_EQ(FindPlaylistById(a->PlaylistId()), a.get());
  const int id = b->PlaylistId();
  EXPECT_EQ(PlaylistRegistry().size(), 2u);
  b.reset();
  EXPECT_EQ(FindPlaylistById(id), nullptr);
  EXPECT_EQ(PlaylistRegistry().size(), 1u);
}

// ---- Scheduled items, queue mode and hour markers ----

class PlaylistSchedule : public PlaylistModel {
protected:
  /// Adds a scheduled item of event id.
  void AddScheduled(const char* fn, int eventId, bool played) {
    TPlaylistAddParams params;
    params.Scheduled = true;
    params.EventId = eventId;
    P.AddTrack(S(fn), params);
    // Played is set after adding, so it is not affected by anything AddTrack does.
    P.Items(P.Count() - 1).Played = played;
  }
};

TEST_F(PlaylistSchedule, AnEventLeavesOnlyOnceAllItsItemsHavePlayedAndNoneIsPlaying) {
  Fill("a");
  AddScheduled("x1.mp3", 5, true);
  AddScheduled("x2.mp3", 5, true);
  AddScheduled("x3.mp3", 5, true);
  AddScheduled("y1.mp3", 6, true);  // an event with an item still to play
  AddScheduled("y2.mp3", 6, false);
  P.AddTrack(S("b.mp3"), {});
  P.SetCurrentTrack(&P.Items(3));  // x3 plays
  Owner.LastStarted = 3;
  // Nothing goes: event 5's last item x3 is playing and event 6 still has y2 unplayed.
  TScheduleDelRes r = P.ClearScheduledTracks(stPlayed);
  EXPECT_EQ(Order(), S("axxxyyb"));
  EXPECT_FALSE(r.PlayingDeleted);

  // x3 has played and b starts: the whole event goes, y stays.
  P.SetCurrentTrack(&P.Items(6));
  Owner.LastStarted = 6;
  Notified = 0;
  // Event 5's three items go, so the last-started index 6 moves to 3, with one notice for the
  // whole removal.
  r = P.ClearScheduledTracks(stPlayed);
  EXPECT_EQ(Order(), S("ayyb"));
  EXPECT_FALSE(r.PlayingDeleted);
  EXPECT_EQ(Owner.LastStarted, 3) << "the last-started index follows the deletions";
  EXPECT_EQ(Notified, 1) << "one notification";
}

TEST_F(PlaylistSchedule, ClearingAllReportsTheDeletedCurrentItemAndWhatWentBeforeIt) {
  Fill("a");
  AddScheduled("x1.mp3", 1, true);
  P.AddTrack(S("b.mp3"), {});
  AddScheduled("x2.mp3", 2, false);
  AddScheduled("x3.mp3", 2, false);
  AddScheduled("x4.mp3", 2, false);
  P.SetCurrentTrack(&P.Items(4));  // x3
  // stAll removes x1..x4 whatever their state; x1 (1) and x2 (3) stood before the playing x3 (4),
  // hence 2.
  const TScheduleDelRes r = P.ClearScheduledTracks(stAll);
  EXPECT_EQ(Order(), S("ab"));
  EXPECT_TRUE(r.PlayingDeleted);
  EXPECT_EQ(r.DeletedBeforePlaying, 2);
  EXPECT_EQ(P.CurrentTrack(), nullptr);
}

TEST_F(PlaylistSchedule, UnplayedScheduledItemsAreCachedUntilTheNextChangeAndExpiriesResetByBlock) {
  Fill("ab");
  EXPECT_FALSE(P.CheckHasUnplayedScheduledTracks());
  AddScheduled("x.mp3", 1, false);
  EXPECT_TRUE(P.CheckHasUnplayedScheduledTracks());
  EXPECT_TRUE(P.ScheduleCheckData().HasAnyScheduledTracks);
  // The result is cached until a change notice, so setting Played directly leaves it stale until
  // the Move below.
  P.Items(2).Played = true;  // no change notice: the scan is not redone
  EXPECT_TRUE(P.CheckHasUnplayedScheduledTracks());
  P.Move(2, 0);
  EXPECT_FALSE(P.CheckHasUnplayedScheduledTracks());
  EXPECT_TRUE(P.ScheduleCheckData().HasAnyScheduledTracks);
  EXPECT_FALSE(P.ScheduleCheckData().HasExpirationTracks);

  // a block of two with one expiry, then a later block
  Fill("cdef");
  const TDateTime block = 46000.5, later = 46000.6;
  for (int i : {3, 4}) P.Items(i).Expires = block;
  P.Items(5).Expires = later;
  P.SetCurrentTrack(&P.Items(3));
  // Items sharing the playing item's expiry value (3 and 4) are reset to 0; item 5 with another
  // value keeps it.
  P.ResetSchedulerExpires(-1);
  EXPECT_EQ(P.Items(3).Expires, 0);
  EXPECT_EQ(P.Items(4).Expires, 0);
  EXPECT_EQ(P.Items(5).Expires, later);
}

// Indices are a0 b1 s2 q3 n4 c5 d6; the expected removal takes b, s and the comment n, keeping the
// queued q.
TEST_F(PlaylistSchedule, QueueModeRemovesThePlayedItemWithTheSkippedOnesButKeepsQueuedItems) {
  // a b s q n c d: b played, s skipped by the next-item search, q queued
  // and skipped, n a comment; c now plays.
  Fill("abs");
  P.AddTrack(S("q.mp3"), {});
  P.AddTrack(S("n.comment"), {});
  P.AddTrack(S("c.mp3"), {});
  P.AddTrack(S("d.mp3"), {});
  P.Items(1).Played = true;
  P.Items(2).ItemFlags = ifSkippedOnNext;
  P.Items(3).ItemFlags = ifSkippedOnNext;
  P.SetCurrentTrack(&P.Items(5));
  Owner.Queued = {P.Items(3).ItemId};
  Owner.HasRef = true;
  Owner.Ref.OriginalIndex = 1;
  Owner.Ref.OriginalItemId = P.Items(1).ItemId;
  Owner.Ref.NextItemId = P.Items(6).ItemId;

  // Removal needs queue mode on, no list repeat, a played original item, and that item not being
  // the one chosen next; each check below makes one condition fail.
  EXPECT_FALSE(P.RemovePlayedTrack()) << "queue mode is off";
  P.SetQueueMode(true);
  Owner.RepeatListOn = true;
  EXPECT_FALSE(P.RemovePlayedTrack()) << "a repeated list keeps its items";
  Owner.RepeatListOn = false;
  P.Items(1).Played = false;
  EXPECT_FALSE(P.RemovePlayedTrack()) << "not played yet";
  P.Items(1).Played = true;
  Owner.Ref.NextItemId = P.Items(1).ItemId;
  EXPECT_FALSE(P.RemovePlayedTrack()) << "it is the item chosen next";
  Owner.Ref.NextItemId = P.Items(6).ItemId;

  Owner.Ref.OriginalIndex = 0;  // a stale index: the item is found by its id
  // Index 0 holds "a", but the item is found by OriginalItemId, so b, s and n are removed, leaving
  // a q c d.
  EXPECT_TRUE(P.RemovePlayedTrack());
  EXPECT_EQ(Order(), S("aqcd"));
  EXPECT_FALSE(P.RemovePlayedTrack()) << "the item is gone";
}

/// Start times of the day 2026-03-04 (date-time values in days).
TDateTime At(int dayOffset, int h, int m) { return EncodeDate(2026, 3, 4) + dayOffset + EncodeTime(h, m, 0, 0); }

class PlaylistHourMarkers : public PlaylistModel {
protected:
  void SetUp() override {
    PlaylistModel::SetUp();
    // Marker captions use the short time format of the default locale, so it is fixed here and
    // restored in TearDown.
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedKingdom));  // short time "HH:mm"
    // The playlist reads time through this hook, so tests move Clock by hand to stay inside or
    // outside the update rate window.
    P.TickCount = [this] { return Clock; };
  }
  void TearDown() override { QLocale::setDefault(QLocale::c()); }
  /// One item per start time.
  void FillTimes(const std::vector<TDateTime>& times) {
    P.BeginUpdate();
    for (size_t i = 0; i < times.size(); ++i) {
      P.AddTrack(QStringLiteral("t%1.mp3").arg(i), {});
      // Items are added in order with no markers yet, so item i is ti.
      P.Items(int(i)).StartTime = times[i];
    }
    P.EndUpdate(0, false);
  }
  /// "t0 [14] t1 ..." : the items, markers by their hour.
  QString Layout() const {
    QStringList out;
    for (int i = 0; i < P.Count(); ++i) {
      const TPlaylistItem& it = P.Items(i);
      // A marker shows as its hour, held in User; other items show their base name.
      out << (it.Kind == ikHourMarker ? QStringLiteral("[%1]").arg(it.User) : QFileInfo(it.FN).baseName());
    }
    return out.join(u' ');
  }
  uint64_t Clock = 10000;
};

TEST_F(PlaylistHourMarkers, AMarkerStandsBeforeTheFirstItemOfEachNewHour) {
  FillTimes({At(0, 13, 58), At(0, 14, 1), At(0, 14, 5)});
  P.SetHourMarkers(true);
  EXPECT_EQ(Layout(), S("t0 [14] t1 t2"));
  const TPlaylistItem& m = P.Items(1);
  // The marker's name joins the owner's caption and the hour in short time format; its entry file
  // name and title match.
  EXPECT_EQ(m.FN, S("Hour Marker 14:00.hourmarker"));
  EXPECT_EQ(m.T.Filename, m.FN);
  EXPECT_EQ(m.TrackTitle, S("Hour Marker 14:00"));
  EXPECT_TRUE(P.HourMarkersValid());

  // Valid markers are left alone: no change, the same item.
  const int id = m.ItemId;
  Notified = 0;
  // Clock moves 1000 ms between updates so the rate limit never refuses one in this test.
  Clock += 1000;
  P.UpdateHourMarkers();
  EXPECT_EQ(Notified, 0);
  EXPECT_EQ(P.Items(1).ItemId, id);

  // Moved start times move the marker; off removes it.
  P.Items(2).StartTime = At(0, 13, 59);  // t1
  Clock += 1000;
  P.UpdateHourMarkers();
  EXPECT_EQ(Layout(), S("t0 t1 [14] t2"));
  P.SetHourMarkers(false);
  EXPECT_EQ(Layout(), S("t0 t1 t2"));
}

TEST_F(PlaylistHourMarkers, MidnightIsANewHourAlsoAfterALongItem) {
  struct TCase {
    const char* Name;
    std::vector<TDateTime> Times;
    const char* Want;
  } cases[] = {
      // 22:30 plays past midnight: the next item starts at 00:40 of the next day.
      {"long item", {At(0, 22, 30), At(1, 0, 40), At(1, 1, 10)}, "t0 [0] t1 [1] t2"},
      {"hour 23", {At(0, 23, 50), At(1, 0, 10), At(1, 0, 20)}, "t0 [0] t1 t2"},
      // times of day counted again from midnight
      {"time of day", {EncodeTime(23, 50, 0, 0), EncodeTime(0, 10, 0, 0)}, "t0 [0] t1"},
      {"two days", {At(0, 22, 0), At(2, 22, 0)}, "t0 [22] t1"},
      {"no start times", {-1, -1}, "t0 t1"},
  };
  for (const TCase& c : cases) {
    P.SetHourMarkers(false);
    P.ClearPlaylist(cfAll);
    FillTimes(c.Times);
    Clock += 1000;
    P.SetHourMarkers(true);
    EXPECT_EQ(Layout(), S(c.Want)) << c.Name;
    EXPECT_TRUE(P.HourMarkersValid()) << c.Name;
  }
  P.ClearPlaylist(cfAll);
  FillTimes({At(0, 22, 0), At(0, 23, 10)});
  Clock += 1000;
  P.UpdateHourMarkers();
  ASSERT_EQ(Layout(), S("t0 [23] t1"));
  // While skipping, updates leave stale markers in place; clearing the skip runs an update at
  // once.
  P.SetSkipUpdateHourMarkers(true);
  P.Items(2).StartTime = At(0, 22, 50);  // t1
  P.UpdateHourMarkers();
  EXPECT_EQ(Layout(), S("t0 [23] t1")) << "updates skipped";
  P.SetSkipUpdateHourMarkers(false);
  EXPECT_EQ(Layout(), S("t0 t1")) << "turning the skip off updates";
}

// Within one 250 ms window four updates run and the fifth is refused: the first at Clock, then
// +50, +100 and +150 run, and +200 is refused.
TEST_F(PlaylistHourMarkers, MoreThanFourUpdatesWithinAQuarterSecondAreRefused) {
  FillTimes({At(0, 13, 58), At(0, 14, 1)});
  P.SetHourMarkers(true);  // the first call of the window
  auto updates = [this] { return Owner.Log.count(S("Hour marker update")); };
  auto refused = [this] { return Owner.Log.count(S("Hour marker update called too many times")); };
  EXPECT_EQ(updates(), 1);
  // Each call finds the layout wrong: the second item crosses the hour and back.
  for (int k = 1; k <= 4; ++k) {
    Clock += 50;
    // The last item alternates between 13:59 and 14:01, so every call finds the markers wrong.
    P.Items(P.Count() - 1).StartTime = k % 2 ? At(0, 13, 59) : At(0, 14, 1);
    P.UpdateHourMarkers();
  }
  EXPECT_EQ(updates(), 4);
  EXPECT_EQ(refused(), 1);
  // At +250 ms a new window starts, so the update runs and restores the marker before t1 (14:01).
  Clock += 50;  // 250 ms after the first
  P.UpdateHourMarkers();
  EXPECT_EQ(updates(), 5) << "a new window";
  EXPECT_EQ(Layout(), S("t0 [14] t1"));
}

}  // namespace

}  // namespace audio_playlist_test
