/*
 * Tests the playback options, the play queue, queue entries and the shuffle pick. The queue
 * fixture builds playlists A and B and hands the queue a live-playlist list through
 * OnGetPlaylistList, in which B appears only while BLive is set. It counts every OnChange notice,
 * and Texts() renders the queue so each step can be checked against a string. The shuffle tests
 * seed the MT19937 generator first so that every draw repeats from run to run.
 */
#include "audio/audio_playqueue.h"

#include <gtest/gtest.h>

#include <set>

#include "audio/audio_playlist.h"
#include "foundation/hx_errors.h"
#include "store/MT19937.h"
#include "support/test_printers.h"

namespace audio_playqueue_test {

namespace {

// Turns a UTF-8 literal into a QString for comparisons.
QString S(const char* s) { return QString::fromUtf8(s); }

// Four setter calls plus one SetOptions call give five log tags and five invalidations; ManualNext
// is a plain field, so writing it invalidates nothing.
TEST(PlaybackOptions, EverySetterLogsAndInvalidates) {
  QStringList log;
  int invalidated = 0;
  // The first callback collects the log tags and the second counts invalidations.
  TPlaybackOptions o([&](const QString& t) { log << t; }, [&] { ++invalidated; });
  o.SetRepeatTrack(true);
  o.SetShuffle(true);
  o.SetRepeatList(true);
  o.SetBreak(true);
  EXPECT_TRUE(o.RepeatTrack() && o.Shuffle() && o.RepeatList() && o.Break());
  // SetOptions sets all four flags in one call and logs a single "Opt:All" tag instead of four.
  o.SetOptions(false, true, false, true);
  EXPECT_FALSE(o.RepeatTrack());
  EXPECT_TRUE(o.Shuffle());
  EXPECT_FALSE(o.RepeatList());
  EXPECT_TRUE(o.Break());
  EXPECT_EQ(log, QStringList({S("Opt:Rpt"), S("Opt:Shf"), S("Opt:Rpl"), S("Opt:Brk"), S("Opt:All")}));
  EXPECT_EQ(invalidated, 5);
  o.ManualNext = true;
  EXPECT_EQ(invalidated, 5) << "ManualNext is internal";
}

/// Two playlists of items "a0".."a5" (EventIds 0 0 7 7 7 0) and "b0".."b2".
class PlaybackQueue : public ::testing::Test {
protected:
  // The EventIds 0 0 7 7 7 0 make a2..a4 the only run of equal non-zero events, which the
  // scheduled-add steps rely on.
  void SetUp() override {
    // Each playlist gets a no-op change handler before any track is added to it.
    for (TPlaylist* p : {&A, &B}) p->OnPlaylistChange = [] {};
    const int events[] = {0, 0, 7, 7, 7, 0};
    for (int i = 0; i < 6; ++i) {
      A.AddTrack(QStringLiteral("a%1").arg(i), TPlaylistAddParams());
      A.Items(i).EventId = events[i];
    }
    for (int i = 0; i < 3; ++i) B.AddTrack(QStringLiteral("b%1").arg(i), TPlaylistAddParams());
    // Tests compare Changes before and after a call to count the notices that call gave.
    Q.OnChange = [this] { ++Changes; };
    // A is always live and B only while BLive is set; Cleanup treats a playlist missing from this
    // list as gone.
    Q.OnGetPlaylistList = [this] {
      TPlaybackQueue::TPlaylistList live{&A};
      if (BLive) live.push_back(&B);
      return live;
    };
  }

  /// The queue as "a2*" texts (* = scheduled).
  QStringList Texts() const {
    // An entry whose item no longer resolves shows as "?", so a stale entry is visible in the
    // text.
    QStringList out;
    for (int i = 0; i < Q.Count(); ++i) {
      const TPlaybackQueueItem& e = Q.Items(i);
      const TPlaylistItem* item = e.Item();
      out << (item ? item->FN : S("?")) + (e.Scheduled ? S("*") : QString());
    }
    return out;
  }

  TPlaylist A, B;
  TPlaybackQueue Q;
  int Changes = 0;
  bool BLive = true;
};

// The steps run in order on one queue, so each expected string starts from the state the step
// before left.
TEST_F(PlaybackQueue, OperationsKeepOrderAndNotify) {
  struct TStep {
    const char* Name;
    std::function<void()> Do;
    const char* Expected;  // the queue after the step, "|"-separated
    int Changes;           // notices the step gives
  };
  // Index 6 and index -1 both lie outside A's six items, so AddScheduled adds nothing and gives no
  // notice; Delete(B, nullptr) removes only b2, the first entry of B, while b1 stays queued.
  const TStep steps[] = {
      {"add", [&] { Q.Add(A, A.Items(0)); Q.Add(B, B.Items(1)); }, "a0|b1", 2},
      {"add first", [&] { Q.AddFirst(A, A.Items(5)); }, "a5|a0|b1", 1},
      {"insert", [&] { Q.Insert(1, TPlaybackQueueItem{B.PlaylistId(), B.Items(2).ItemId, false}); },
       "a5|b2|a0|b1", 1},
      // The run of EventId 7 from a2 goes to the front, scheduled.
      {"scheduled run", [&] { Q.AddScheduled(A, 2, false, false); }, "a2*|a3*|a4*|a5|b2|a0|b1", 1},
      // After the scheduled run, only the item itself.
      {"scheduled after scheduled", [&] { Q.AddScheduled(A, 3, true, true); }, "a2*|a3*|a4*|a3*|a5|b2|a0|b1", 1},
      // At the front; a1 (EventId 0) is followed by a2 (7), so it goes alone.
      {"scheduled at the front", [&] { Q.AddScheduled(A, 1, false, false); }, "a1*|a2*|a3*|a4*|a3*|a5|b2|a0|b1", 1},
      {"scheduled outside", [&] { Q.AddScheduled(A, 6, false, false); Q.AddScheduled(A, -1, false, false); },
       "a1*|a2*|a3*|a4*|a3*|a5|b2|a0|b1", 0},
      {"delete item", [&] { Q.Delete(A, &A.Items(3)); }, "a1*|a2*|a4*|a3*|a5|b2|a0|b1", 1},
      {"delete missing item", [&] { Q.Delete(B, &B.Items(0)); }, "a1*|a2*|a4*|a3*|a5|b2|a0|b1", 0},
      {"delete any of a playlist", [&] { Q.Delete(B, nullptr); }, "a1*|a2*|a4*|a3*|a5|a0|b1", 1},
      {"delete index", [&] { Q.Delete(0); }, "a2*|a4*|a3*|a5|a0|b1", 1},
      {"get without removing", [&] { EXPECT_EQ(Q.Get(false, 1).ItemId, A.Items(4).ItemId); }, "a2*|a4*|a3*|a5|a0|b1", 0},
      {"get and remove", [&] { EXPECT_EQ(Q.Get(true, 0).ItemId, A.Items(2).ItemId); }, "a4*|a3*|a5|a0|b1", 1},
      {"get outside", [&] { EXPECT_TRUE(Q.Get(true, 9).IsEmpty()); }, "a4*|a3*|a5|a0|b1", 0},
      {"pause", [&] { Q.SetPause(true); }, "a4*|a3*|a5|a0|b1", 1},
      {"paused: no get, no scheduled", [&] {
         // While the queue is paused, Get returns an empty entry and AddScheduled adds nothing, so
         // the step gives zero notices.
         EXPECT_TRUE(Q.Get(true, 0).IsEmpty());
         Q.AddScheduled(A, 0, false, true);
       }, "a4*|a3*|a5|a0|b1", 0},
      {"paused: plain adds still queue", [&] { Q.Add(A, A.Items(1)); }, "a4*|a3*|a5|a0|b1|a1", 1},
      {"unpause", [&] { Q.SetPause(false); }, "a4*|a3*|a5|a0|b1|a1", 1},
      {"clear", [&] { Q.Clear(); }, "", 1},
  };
  // Taking the difference from before isolates the notices of one step, even though Changes keeps
  // growing.
  for (const TStep& s : steps) {
    const int before = Changes;
    s.Do();
    EXPECT_EQ(Texts().join(u'|'), S(s.Expected)) << s.Name;
    EXPECT_EQ(Changes - before, s.Changes) << s.Name;
  }
  // After Clear the queue is empty, so index 1 for Insert and index 0 for Delete and Items are out
  // of range and throw.
  EXPECT_THROW(Q.Insert(1, {}), EListError);
  EXPECT_THROW(Q.Delete(0), EListError);
  EXPECT_THROW((void)Q.Items(0), EListError);
}

// ActiveQueue is false both for an empty queue and for a paused one that still holds entries.
TEST_F(PlaybackQueue, StateQueries) {
  EXPECT_FALSE(Q.ActiveQueue());
  EXPECT_FALSE(Q.QueuedScheduledOnly()) << "an empty queue";
  Q.AddScheduled(A, 2, false, false);
  EXPECT_TRUE(Q.QueuedScheduledOnly());
  EXPECT_TRUE(Q.ActiveQueue());
  // AddScheduled(A, 2) queued the run a2..a4, so a3 counts as queued and a0 does not.
  EXPECT_TRUE(Q.Queued(A, A.Items(3)));
  EXPECT_FALSE(Q.Queued(A, A.Items(0)));
  EXPECT_FALSE(Q.Queued(B, B.Items(0)));
  Q.Add(B, B.Items(0));
  EXPECT_FALSE(Q.QueuedScheduledOnly());
  EXPECT_TRUE(Q.Queued(B, B.Items(0)));
  Q.SetPause(true);
  EXPECT_FALSE(Q.ActiveQueue()) << "a paused queue is ignored";
}

// One Cleanup pass that drops several entries gives exactly one notice, and a pass that drops
// nothing gives none.
TEST_F(PlaybackQueue, CleanupDropsEntriesWhosePlaylistOrItemIsGone) {
  Q.Add(A, A.Items(0));
  Q.Add(B, B.Items(0));
  Q.Add(A, A.Items(4));
  Q.Add(B, B.Items(2));
  const int before = Changes;
  Q.Cleanup();
  EXPECT_EQ(Changes, before) << "nothing gone, no notice";

  // Deleting a4 and taking B out of the live list leaves only a0 in the queue.
  A.DelTrack(4);
  BLive = false;
  Q.Cleanup();
  EXPECT_EQ(Texts(), QStringList({S("a0")}));
  EXPECT_EQ(Changes, before + 1);

  // Without the live list nothing is checked.
  Q.OnGetPlaylistList = nullptr;
  // With no live list, Cleanup keeps the entry of the deleted a0, and that entry then resolves to
  // nullptr.
  A.DelTrack(0);
  Q.Cleanup();
  EXPECT_EQ(Q.Count(), 1);
  EXPECT_EQ(Q.Items(0).Item(), nullptr) << "the entry resolves to nothing, never to a stale item";
}

// An entry stores only a playlist id and an item id and looks both up on each call, so it resolves
// to nullptr once the playlist is destroyed.
TEST(PlaybackQueueItem, ResolvesThroughTheRegistry) {
  TPlaybackQueueItem e;
  {
    TPlaylist p;
    p.OnPlaylistChange = [] {};
    p.AddTrack(S("x"), TPlaylistAddParams());
    e = TPlaybackQueueItem{p.PlaylistId(), p.Items(0).ItemId, false};
    EXPECT_EQ(e.Playlist(), &p);
    EXPECT_EQ(e.Item(), &p.Items(0));
  }
  EXPECT_EQ(e.Playlist(), nullptr);
  EXPECT_EQ(e.Item(), nullptr);
  EXPECT_TRUE(TPlaybackQueueItem().IsEmpty());
}

// ------------------------------------------------------------- shuffle

/// A playlist whose items at the indexes in playable are tracks and all
/// others comments.
void Fill(TPlaylist& p, int count, const std::set<int>& playable) {
  // Playable indexes get ".mp3" names and all others get ".comment" names; the shuffle tests check
  // Playable() against that split.
  p.OnPlaylistChange = [] {};
  for (int i = 0; i < count; ++i)
    p.AddTrack(playable.count(i) ? QStringLiteral("t%1.mp3").arg(i) : QStringLiteral("c%1.comment").arg(i),
               TPlaylistAddParams());
}

// 200 draws at times 46000+i all land on indexes 1, 4, 5 and 9, and each of these comes up; the
// weighted selector still counts all 12 items, comments included.
TEST(SelectedRandomTrack, PicksOnlyPlayableItems) {
  MTSeed(42);
  TPlaylist p;
  Fill(p, 12, {1, 4, 5, 9});
  TSelectedRandomTrack r;
  std::set<int> seen;
  for (int i = 0; i < 200; ++i) {
    const int idx = r.SelectIndex(p, 46000.0 + i);
    ASSERT_GE(idx, 0);
    EXPECT_TRUE(p.Items(idx).Playable()) << idx;
    seen.insert(idx);
  }
  EXPECT_EQ(seen, (std::set<int>{1, 4, 5, 9})) << "every playable item comes up";
  EXPECT_EQ(r.Selector->SelectionAlgo(), stWeighted);
  EXPECT_EQ(r.Selector->TrackCount(), 12);
}

TEST(SelectedRandomTrack, FallbackOfTheSelectorNeverPlaysAComment) {
  // The first pick is a bounded random search; a clock that jumps ends it
  // after one draw, and the selector then returns whatever it drew.
  MTSeed(7);
  TPlaylist p;
  Fill(p, 200, {150});
  TSelectedRandomTrack r;
  r.InitSelector(p);
  int64_t tick = 0;
  // Each read adds 5000 to the tick, so the clock jumps on every call.
  r.Selector->TickSource = [&] { return tick += 5000; };
  // Only index 150 of the 200 items is playable, so 150 is the only right answer even after the
  // selector has fallen back.
  EXPECT_EQ(r.SelectIndex(p, 46000.0), 150);
  EXPECT_FALSE(r.Selector->LastSelectedWarning().isEmpty()) << "the selector did fall back";

  TPlaylist none;
  Fill(none, 3, {});
  // A list with no playable item and an empty list both give -1.
  EXPECT_EQ(r.SelectIndex(none, 46000.0), -1);
  TPlaylist empty;
  empty.OnPlaylistChange = [] {};
  EXPECT_EQ(r.SelectIndex(empty, 46000.0), -1);
}

// The preset Index and ItemId match the item at index 4, so that index is returned without a
// Selector ever being made.
TEST(SelectedRandomTrack, RemembersItsChoiceWhileTheItemStays) {
  MTSeed(3);
  TPlaylist p;
  Fill(p, 10, {0, 2, 4, 6, 8});
  TSelectedRandomTrack r;
  r.Index = 4;
  r.ItemId = p.Items(4).ItemId;
  EXPECT_EQ(r.SelectIndex(p, 46000.0), 4);
  EXPECT_EQ(r.Selector, nullptr) << "a kept choice draws nothing";

  // After the move, the item at index 4 has a different ItemId, so the kept choice no longer holds
  // and a fresh draw creates the Selector.
  p.Move(4, 0);  // another item now stands at index 4
  const int idx = r.SelectIndex(p, 46000.0);
  EXPECT_TRUE(p.Items(idx).Playable());
  ASSERT_NE(r.Selector, nullptr);

  r.Forget();
  EXPECT_EQ(r.Index, -1);
}

// Two selections raise BaseWeight above 0; InitSelector keeps that history for the same list with
// the same count and resets it for another list, and it resizes to 6 after q gains a track.
TEST(SelectedRandomTrack, SelectorIsSizedAnewForAnotherList) {
  TPlaylist p, q;
  Fill(p, 5, {0, 1, 2, 3, 4});
  Fill(q, 5, {0, 1, 2, 3, 4});
  TSelectedRandomTrack r;
  r.InitSelector(p);
  MTSeed(1);
  (void)r.Selector->SelectTrack(46000.0);
  (void)r.Selector->SelectTrack(46000.0);
  ASSERT_GT(r.Selector->BaseWeight(), 0);
  r.InitSelector(p);
  EXPECT_GT(r.Selector->BaseWeight(), 0) << "same list, same count: the history stays";
  r.InitSelector(q);
  EXPECT_EQ(r.Selector->BaseWeight(), 0) << "another list: a fresh history";
  EXPECT_EQ(r.PlaylistId, q.PlaylistId());
  q.AddTrack(S("t5.mp3"), TPlaylistAddParams());
  r.InitSelector(q);
  EXPECT_EQ(r.Selector->TrackCount(), 6);
}

}  // namespace

}  // namespace audio_playqueue_test
