#include "audio/thrd_trackinfoload.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>

#include "audio/audio_playlist.h"
#include "foundation/hx_thread.h"
#include "playback_fixtures.h"

namespace thrd_trackinfoload_test {

namespace {

QString S(const char* s) { return QString::fromUtf8(s); }

/// A playlist with the real loader on fake track-information calls, its
/// controller a plain one without engines.
class Loader : public ::testing::Test {
protected:
  void SetUp() override {
    TTrackInfoLoader::Install();
    IO.Install();
    Ctl = std::make_unique<TPlayback>(0, nullptr, nullptr);
    L = std::make_unique<TPlaylist>();
    L->SetPlayback(Ctl.get());
    L->OnPlaylistChange = [] {};
    L->OnTrackInfoUpdated = [this](int) { ++Updated; };
    L->OnTracksInfoLoaded = [this](TPlaylist*) { ++Done; };
  }
  void TearDown() override {
    L.reset();
    Ctl.reset();
    EXPECT_TRUE(FinishBackgroundTerminators(std::chrono::seconds(5)));
    SetPlaylistInfoLoaderFactory({});
  }

  void Add(const QString& fn, const char* title = nullptr) {
    L->AddTrack(fn, TPlaylistAddParams());
    if (title) {
      TPlaylistEntry t;
      t.Title = S(title);
      t.Artist = S("Artist");
      IO.Entries.insert(fn, t);
    }
  }
  void Fill(int n) {
    L->BeginUpdate();
    for (int i = 0; i < n; ++i) Add(QStringLiteral("/m/%1.mp3").arg(i), "Title");
    L->EndUpdate(2, true);
  }

  TFakeTrackInfo IO;
  std::unique_ptr<TPlayback> Ctl;
  std::unique_ptr<TPlaylist> L;
  std::atomic<int> Updated{0};
  int Done = 0;
};

TEST_F(Loader, FillsAThousandItemsInOrderAndSaysSoOnce) {
  Fill(1000);
  ASSERT_TRUE(PumpUntil([&] { return Done > 0; }, 20000));
  EXPECT_EQ(Done, 1);
  EXPECT_EQ(L->InfoLoadState(), lsLoaded);
  EXPECT_EQ(IO.ReadCount(), 1000);
  EXPECT_EQ(Updated.load(), 1000);
  for (int i : {0, 499, 999}) {
    const TPlaylistItem& item = L->Items(i);
    EXPECT_TRUE(item.InfoLoaded) << i;
    EXPECT_EQ(item.T.Title, S("Title"));
    EXPECT_EQ(item.T.Duration, 4321) << "no length in the read: measured";
    EXPECT_EQ(item.TrackTitle, S("Artist - Title"));
    EXPECT_FALSE(item.T.SkipReport);
  }
}

TEST_F(Loader, ItemKindsGetTheirOwnDurationsAndNonFilesAreNotRead) {
  Add(S("/m/list.m3u"), "List");
  Add(S("/m/stop.command"), "Cmd");
  Add(S("http://radio.example/stream"));
  Add(S("x.comment"));
  Add(S("/m/unknown.mp3"));  // no tags: empty entry with its name
  ASSERT_TRUE(PumpUntil([&] { return Done > 0; }, 5000));
  EXPECT_EQ(L->Items(0).T.Duration, 12000);
  EXPECT_EQ(L->Items(1).T.Duration, 0);
  EXPECT_EQ(IO.ReadCount(), 3) << "the URL and the comment are passed over";
  for (int i = 0; i < L->Count(); ++i) EXPECT_TRUE(L->Items(i).InfoLoaded) << i;
  EXPECT_EQ(L->Items(4).T.Filename, S("/m/unknown.mp3"));
  EXPECT_EQ(L->Items(4).T.Duration, 4321);
}

// A run of reads whose transaction is rolled back loses the ids it made:
// its files are read again, and no item keeps an id of the lost reads.
TEST_F(Loader, ARolledBackRunIsReadAgainFileByFile) {
  IO.FailRuns = 1;
  Fill(200);
  ASSERT_TRUE(PumpUntil([&] { return Done > 0; }, 20000));
  ASSERT_EQ(IO.RolledBack.size(), 1u);
  const auto [first, last] = IO.RolledBack[0];
  ASSERT_LE(first, last) << "the failed run read files";
  EXPECT_EQ(IO.ReadCount(), 200 + (last - first + 1));
  for (int i = 0; i < L->Count(); ++i) {
    const TPlaylistItem& item = L->Items(i);
    EXPECT_TRUE(item.InfoLoaded) << i;
    EXPECT_EQ(item.T.Title, S("Title")) << i;
    EXPECT_TRUE(item.T.TrackId < first || item.T.TrackId > last) << i << " keeps id " << item.T.TrackId;
  }
  EXPECT_EQ(Updated.load(), 200);
}

TEST_F(Loader, AResultForAnItemDeletedMeanwhileIsDropped) {
  Add(S("/m/a.mp3"), "A");
  Add(S("/m/b.mp3"), "B");
  Add(S("/m/c.mp3"), "C");
  {
    std::lock_guard g(IO.Lock);
    IO.HoldAfter = 0;  // the first read waits
  }
  ASSERT_TRUE(PumpUntil([&] { return IO.ReadCount() == 1; }, 5000));
  L->DelTrack(0);  // stops the loader; a new one starts 100 ms later
  IO.Release();
  ASSERT_TRUE(PumpUntil([&] { return Done > 0; }, 5000));
  ASSERT_EQ(L->Count(), 2);
  EXPECT_EQ(L->Items(0).T.Title, S("B"));
  EXPECT_EQ(L->Items(1).T.Title, S("C"));
}

TEST_F(Loader, AnItemThatStartedWhileItWasReadKeepsWhatItsStartWrote) {
  Add(S("/m/a.mp3"), "A");
  Add(S("/m/b.mp3"), "B");
  IO.Entries[S("/m/a.mp3")].PlayCount = 7;
  {
    std::lock_guard g(IO.Lock);
    IO.HoldAfter = 0;  // the first read waits
  }
  ASSERT_TRUE(PumpUntil([&] { return IO.ReadCount() == 1; }, 5000));
  // The item starts meanwhile: its start reads the entry and counts the play.
  TPlaylistItem& a = L->Items(0);
  L->SetCurrentTrack(&a);
  a.T.PlayCount = 8;
  a.T.Duration = 10000;
  IO.Release();
  ASSERT_TRUE(PumpUntil([&] { return Done > 0; }, 5000));
  EXPECT_EQ(a.T.PlayCount, 8);
  EXPECT_EQ(a.T.Duration, 10000);
  EXPECT_EQ(L->Items(1).T.Title, S("B")) << "the others are stored";
}

TEST_F(Loader, ALoaderWaitingForTheMainThreadGivesUpAtExit) {
  {
    std::lock_guard g(IO.Lock);
    IO.HoldAfter = 500;  // half way the loader waits in a read
  }
  Fill(1000);
  ASSERT_TRUE(PumpUntil([&] { return IO.ReadCount() > 500; }, 20000));
  // From here nothing turns the main loop, as at exit. The loader reads the
  // rest of its batch and then waits for the main thread in its step.
  IO.Release();
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  const int storedBefore = Updated.load();
  L.reset();  // hands the loader to the terminator
  std::atomic<bool> finished{false};
  std::thread waiter([&] { finished = FinishBackgroundTerminators(std::chrono::seconds(5)); });
  waiter.join();
  EXPECT_TRUE(finished.load()) << "the terminator was held up";
  EXPECT_LE(storedBefore, 500);
  CheckSynchronize();  // a dropped step must not run now either
  EXPECT_EQ(Updated.load(), storedBefore);
}

TEST(SynchronizeUnless, ACallGivenUpBeforeItStartsNeverRuns) {
  std::atomic<bool> cancel{false};
  std::atomic<bool> ran{false};
  std::atomic<int> result{-1};
  std::thread worker([&] {
    result = SynchronizeUnless([&] { ran = true; }, [&] { return cancel.load(); }) ? 1 : 0;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  cancel = true;
  NotifyMainThreadWaiters();
  worker.join();
  EXPECT_EQ(result.load(), 0);
  CheckSynchronize();
  EXPECT_FALSE(ran.load());
  // Not cancelled: it runs on the main thread and says so.
  std::thread worker2([&] { result = SynchronizeUnless([&] { ran = true; }, [] { return false; }) ? 1 : 0; });
  EXPECT_TRUE(PumpUntil([&] { return ran.load(); }, 2000));
  worker2.join();
  EXPECT_EQ(result.load(), 1);
}

}  // namespace

}  // namespace thrd_trackinfoload_test
