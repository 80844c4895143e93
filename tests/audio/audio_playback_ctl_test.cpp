#include "audio/audio_playback_ctl.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QFileInfo>
#include <QStringList>
#include <algorithm>
#include <cmath>
#include <memory>

#include "foundation/com_profile.h"
#include "foundation/hx_errors.h"
#include "foundation/kv_itemkinds.h"
#include "foundation/kv_playersettings.h"
#include "audio/audio_playback_engines.h"
#include "platform/sound/sound_backend.h"
#include "platform/sound/sound_channel.h"
#include "platform/sound/sound_mixer.h"
#include "platform/sound/sound_output.h"
#include "platform/sound/sound_sync.h"
#include "playback_fixtures.h"
#include "support/engine_classes_guard.h"
#include "support/sound_samples.h"
#include "support/temp_dir.h"
#include "support/wav_writer.h"

namespace audio_playback_ctl_test {

namespace {

QString S(const char* s) { return QString::fromUtf8(s); }

/// A controller with scripted engines on a playlist of plain file items.
class PlaybackCtl : public ::testing::Test {
protected:
  void SetUp() override {
    IO.Install();
    P = std::make_unique<TPlayback>(0, nullptr, [] { return EncodeDate(2026, 3, 4) + EncodeTime(12, 30, 0, 0); });
    Factory.Install(*P);
    Settings.Preload = true;
    P->PlayerSettings = &Settings;
    P->TickCount = [this] { return Clock; };
    L.SetPlayback(P.get());
    L.OnPlaylistChange = [] {};
    P->OnStop = [this](TPlayback*, bool brk) { Log << (brk ? S("stop(break)") : S("stop")); };
    P->OnBeforePlay = [this](TPlayback*, bool skipped) { Log << (skipped ? S("before(skip)") : S("before")); };
    P->OnAfterPlay = [this](TPlayback*, bool err) { Log << (err ? S("after(error)") : S("after")); };
    P->OnReportEvent = [this](const QString& m, int type) { Reports << QStringLiteral("%1:%2").arg(type).arg(m); };
    P->SetCurrentPlaylist(&L);
  }
  void TearDown() override {
    P.reset();
    PumpFor(20);
  }

  void Add(const char* fn, TPlaylistEntry t = TPlaylistEntry()) {
    TPlaylistAddParams params;
    L.AddTrack(S(fn), params);
    IO.Entries.insert(S(fn), t);
  }
  /// Starts the item at index as a user would.
  void PlayAt(int index, bool manual = true) {
    L.SetCurrentTrack(&L.Items(index));
    P->Play(-1, manual);
  }
  TFakeEngine* Engine(int i) { return i < int(Factory.Made.size()) ? Factory.Made[size_t(i)] : nullptr; }
  QString PlayingFN() {
    TPlaybackEngine* e = P->MainStream();
    return e ? e->FN() : QString();
  }

  TFakeTrackInfo IO;
  TFakeEngineFactory Factory;
  TPlayerSettings Settings;
  TPlaylist L;
  std::unique_ptr<TPlayback> P;
  uint64_t Clock = 100000;
  QStringList Log, Reports;
};

TEST_F(PlaybackCtl, PlayWithoutACurrentTrackOnlyStops) {
  Add("/m/a.wav");
  P->Play(-1, true);
  EXPECT_EQ(Log, QStringList{S("stop")});
  EXPECT_TRUE(Factory.Made.empty());
  EXPECT_EQ(P->PlaybackState(), TPlaybackState::psNone);
}

TEST_F(PlaybackCtl, MixPointsCarryThePlaylistToItsEnd) {
  for (const char* fn : {"/m/a.wav", "/m/b.wav", "/m/c.wav"}) Add(fn);
  L.AddTrack(S("note.comment"), TPlaylistAddParams());  // passed over
  PlayAt(0);
  ASSERT_EQ(PlayingFN(), S("/m/a.wav"));
  EXPECT_EQ(Log, (QStringList{S("before"), S("after")}));
  for (const char* next : {"/m/b.wav", "/m/c.wav"}) {
    TFakeEngine* ending = static_cast<TFakeEngine*>(P->MainStream());
    ending->OnMixEvent(ending);
    EXPECT_EQ(PlayingFN(), S(next));
    // The ending engine plays on under the next one: that is the crossfade.
    EXPECT_EQ(ending->PlaybackState(), psPlay) << next;
    EXPECT_FALSE(ending->Calls.contains(S("Stop")));
  }
  TFakeEngine* last = static_cast<TFakeEngine*>(P->MainStream());
  last->OnMixEvent(last);
  EXPECT_EQ(Log.last(), S("stop")) << "no item after the last";
  EXPECT_EQ(L.CurrentTrack(), nullptr);
  EXPECT_EQ(Factory.Made.size(), 3u);
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(L.Items(i).Played);
  // Ended engines leave the list after their notice.
  for (TFakeEngine* e : Factory.Made) e->End();
  PumpFor(20);
  EXPECT_EQ(P->StreamManager().Count(), 0);
}

TEST_F(PlaybackCtl, AQueueHandlerThatDeletesTheStartingRowEndsThePlay) {
  for (const char* fn : {"/m/a.wav", "/m/b.wav"}) Add(fn);
  P->PlaybackQueue().Add(L, L.Items(1));
  // Taking the starting row out of the queue tells the owner, who deletes it.
  P->OnPlaybackQueueChange = [this] {
    if (L.Count() == 2) L.DelTrack(1);
  };
  L.SetCurrentTrack(&L.Items(1));
  try {
    P->Play(-1, true);
    ADD_FAILURE() << "no exception";
  } catch (const std::exception& e) {
    EXPECT_STREQ(e.what(), "CurrentTrack is not assigned (#1).");
  }
  EXPECT_EQ(L.Count(), 1);
  EXPECT_TRUE(Factory.Made.empty()) << "nothing started";
}

struct TMarkCase {
  const char* Name;
  int ItemMix, ItemCueOut, EntryMix, EntryFadeOut, EntryCueIn;
  bool TypeMix;  // the general file type mixes 2 s before the cue-out
  int Mix, FadeOut, FadeOutDuration, CueIn, CueOut;
};

class PlaybackCtlMarks : public PlaybackCtl, public ::testing::WithParamInterface<TMarkCase> {};

TEST_P(PlaybackCtlMarks, TheEngineGetsTheItemsMarks) {
  const TMarkCase& c = GetParam();
  TFileTypesArray types;
  types.Add().Name = S("Reserve");
  TPlFileType& general = types.Add();
  general.IsMix = c.TypeMix;
  general.Mix = 2;
  P->FileTypesList = &types;
  TPlaylistEntry t;
  t.MixPoint = c.EntryMix;
  t.FadeOut = c.EntryFadeOut;
  t.CueIn = c.EntryCueIn;
  Add("/m/a.wav", t);
  L.Items(0).Mix = c.ItemMix;
  L.Items(0).CueOut = c.ItemCueOut;
  PlayAt(0);
  TPlaybackEngine* e = P->MainStream();
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->GetTimeMark(tmLen), 10000);
  EXPECT_EQ(e->GetTimeMark(tmMix), c.Mix);
  EXPECT_EQ(e->GetTimeMark(tmFadeOut), c.FadeOut);
  EXPECT_EQ(e->GetTimeMark(tmFadeOutDuration), c.FadeOutDuration);
  EXPECT_EQ(e->GetTimeMark(tmCueIn), c.CueIn);
  EXPECT_EQ(e->GetTimeMark(tmCueOut), c.CueOut);
  P->FileTypesList = nullptr;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PlaybackCtlMarks,
    ::testing::Values(
        // Without a fade-out point FadeOut is -1 (never reached) and its
        // duration -1 less the tail.
        TMarkCase{"nothing_set", -1, -1, -1, -1, -1, false, 0, -1, -1, 0, 10000},
        TMarkCase{"file_type_mix_counts_from_the_cue_out", -1, 9000, -1, -1, -1, true, 3000, -1, -1001, 0, 9000},
        TMarkCase{"stored_mix_over_the_file_type", -1, -1, 6000, -1, -1, true, 6000, -1, -1, 0, 10000},
        TMarkCase{"item_mix_over_the_stored_one", 3000, -1, 6000, -1, -1, false, 3000, -1, -1, 0, 10000},
        TMarkCase{"stored_fade_out_lasts_to_the_cue_out", -1, 9000, -1, 4000, 500, false, 0, 4000, 3000, 500, 9000}),
    [](const auto& info) { return std::string(info.param.Name); });

TEST_F(PlaybackCtl, PlayWithAFadeFadesTheRunningEngineAndMinusOneLeavesIt) {
  Add("/m/a.wav");
  Add("/m/b.wav");
  Add("/m/c.wav");
  PlayAt(0);
  PlayAt(1, false);  // Play(-1): the first plays on
  EXPECT_FALSE(Engine(0)->Calls.join(S(",")).contains(S("FadeOut")));
  L.SetCurrentTrack(&L.Items(2));
  P->Play(2000, true);
  EXPECT_TRUE(Engine(0)->Calls.contains(S("FadeOut 2000")));
  EXPECT_TRUE(Engine(1)->Calls.contains(S("FadeOut 2000")));
  EXPECT_EQ(PlayingFN(), S("/m/c.wav"));
}

TEST_F(PlaybackCtl, AFirstStopFadesAndASecondCuts) {
  Add("/m/a.wav");
  Add("/m/b.wav");
  PlayAt(0);
  P->Stop(3000);
  TFakeEngine* e = Engine(0);
  EXPECT_TRUE(e->Calls.contains(S("FadeOut 3000")));
  EXPECT_TRUE(e->TimeMarkFixed().Contains(tmFadeOutDuration));
  EXPECT_FALSE(e->Calls.contains(S("Stop")));
  EXPECT_TRUE(P->StopFlag());
  EXPECT_FALSE(P->ExpectedPlaying());
  EXPECT_EQ(L.CurrentTrack(), nullptr);
  P->Stop(3000);
  EXPECT_TRUE(e->Calls.contains(S("Stop")));
  EXPECT_EQ(Log.count(S("stop")), 2);
  // A stopped controller starts nothing from a late mix notice's timer.
  PostMessage(P->Wnd(), pmNextTrack, 1, 0);
  PumpFor(30);
  EXPECT_EQ(Factory.Made.size(), 1u);
}

TEST_F(PlaybackCtl, AnItemThatCannotBeOpenedIsReportedAndTheNextPlays) {
  Add("/m/a.wav");
  Add("/m/broken.wav");
  Add("/m/c.wav");
  Factory.Errors.insert(S("/m/broken.wav"), 2);
  PlayAt(0);
  Engine(0)->OnMixEvent(Engine(0));
  ASSERT_EQ(Reports.size(), 1);
  EXPECT_TRUE(Reports[0].startsWith(S("0:Unable to play! Error code 2 ("))) << Reports[0].toStdString();
  EXPECT_TRUE(PumpUntil([&] { return PlayingFN() == S("/m/c.wav"); }, 2000)) << "the next item follows";
}

TEST_F(PlaybackCtl, AnItemAfterAScheduledOneIsSkippedUnlessStartedByHand) {
  TFileTypesArray types;
  types.Add().Name = S("Reserve");
  types.Add().SkipAfterScheduled = true;
  P->FileTypesList = &types;
  Add("/m/ad.wav");
  Add("/m/song.wav");
  Add("/m/next.wav");
  L.Items(0).Scheduled = true;
  PlayAt(0);
  // The playlist's own next-item search passes the song over already; a
  // start that was not by hand meets the same rule in the controller.
  PlayAt(1, false);
  EXPECT_EQ(Log.count(S("before(skip)")), 1);
  ASSERT_FALSE(Reports.isEmpty());
  EXPECT_EQ(Reports[0], S("1:The track was skipped because the \"Skip after scheduled tracks\" option is enabled "
                          "for the file type."));
  EXPECT_TRUE(PumpUntil([&] { return PlayingFN() == S("/m/next.wav"); }, 2000));
  // The scheduled item left with its finished event; by hand the same order plays.
  EXPECT_EQ(L.Items(0).FN, S("/m/song.wav"));
  TPlaylistAddParams again;
  again.Position = 0;
  again.Scheduled = true;
  L.AddTrack(S("/m/ad.wav"), again);
  Reports.clear();
  PlayAt(0);
  PlayAt(1, true);
  EXPECT_EQ(PlayingFN(), S("/m/song.wav"));
  EXPECT_TRUE(Reports.isEmpty());
  P->FileTypesList = nullptr;
}

TEST_F(PlaybackCtl, AFileTypeIndexPastTheControllersListIsTheGeneralType) {
  // The profile knows a jingle type at index 3; this controller keeps only
  // the first two types, as Blendry does.
  TProfile profile{TProfileEnvironment{}};
  for (const char* name : {"Reserve", "General", "Music", "Jingle"}) profile.FileTypes.Add().Name = S(name);
  profile.FileTypes[3].Id = S("jingle");
  TItemKindsSources sources;
  sources.Profile = &profile;
  SetItemKindsSources(sources);
  ASSERT_EQ(L.Count(), 0);
  Add("/m/jingle.wav");
  ASSERT_EQ(L.Items(0).FileTypeIndex(), 3);
  TFileTypesArray types;
  types.Add().Name = S("Reserve");
  types.Add().Amp = -6;
  P->FileTypesList = &types;
  PlayAt(0);
  EXPECT_EQ(P->CurrentFileType(), 1);
  ASSERT_NE(P->MainStream(), nullptr);
  EXPECT_EQ(P->MainStream()->Preamp().FileType(), -6) << "the general type's level";
  P->FileTypesList = nullptr;
  SetItemKindsSources({});
}

TEST_F(PlaybackCtl, APlayRaisesThePlayCountAndKeepsFiveHistoryLines) {
  TPlaylistEntry t;
  t.PlayCount = 7;
  t.ExtW().LastPlayedHistory = S("2026-01-05 10:00:00\r\n2026-01-04 10:00:00\r\n2026-01-03 10:00:00\r\n"
                                 "2026-01-02 10:00:00\r\n2026-01-01 10:00:00");
  Add("/m/a.wav", t);
  Add("/m/b.wav", t);
  PlayAt(0);
  ASSERT_EQ(IO.Writes.size(), 1u);
  const TPlaylistEntry& w = IO.Writes[0].second;
  EXPECT_EQ(w.PlayCount, 8);
  EXPECT_EQ(w.Ext().DateLastPlayed, S("2026-03-04 12:30:00"));
  const QStringList lines = w.Ext().LastPlayedHistory.split(S("\r\n"));
  ASSERT_EQ(lines.size(), 5);
  EXPECT_EQ(lines.first(), S("2026-03-04 12:30:00"));
  EXPECT_EQ(lines.last(), S("2026-01-02 10:00:00"));
  EXPECT_EQ(L.Items(0).T.PlayCount, 8);

  // A veto, or play counts switched off, writes nothing.
  P->OnAllowUpdatePlaycount = [](TPlayback*, bool& allow) { allow = false; };
  PlayAt(1);
  P->OnAllowUpdatePlaycount = nullptr;
  P->PlaycountUpdate = false;
  PlayAt(0);
  EXPECT_EQ(IO.Writes.size(), 1u);
}

TEST_F(PlaybackCtl, PrevWithNothingPlayableBeforeDoesNothing) {
  L.AddTrack(S("intro.comment"), TPlaylistAddParams());
  Add("/m/a.wav");
  Add("/m/b.wav");
  PlayAt(1);
  P->Prev(1000);  // only a comment before it
  EXPECT_FALSE(Engine(0)->Calls.join(S(",")).contains(S("FadeOut"))) << "nothing faded";
  EXPECT_EQ(PlayingFN(), S("/m/a.wav"));
  PlayAt(2);
  P->Prev(1000);
  EXPECT_TRUE(Engine(1)->Calls.contains(S("FadeOut 1000")));
  EXPECT_EQ(PlayingFN(), S("/m/a.wav"));
  EXPECT_EQ(L.CurrentTrackIndex(), 1);
}

TEST_F(PlaybackCtl, PauseAndUnpauseReachEveryEngine) {
  Add("/m/a.wav");
  Add("/m/b.wav");
  PlayAt(0);
  Engine(0)->OnMixEvent(Engine(0));
  P->Pause(300);
  EXPECT_FALSE(P->ExpectedPlaying());
  for (TFakeEngine* e : Factory.Made) EXPECT_TRUE(e->Calls.contains(S("Pause 300")));
  P->Unpause(200);
  EXPECT_TRUE(P->ExpectedPlaying());
  for (TFakeEngine* e : Factory.Made) EXPECT_TRUE(e->Calls.contains(S("Unpause 200")));
  EXPECT_EQ(P->PlaybackState(), psPlay);
}

TEST_F(PlaybackCtl, APreloadedEngineIsUsedOnlyForTheSameFile) {
  Add("/m/a.wav");
  Add("/m/b.wav");
  Add("/m/c.wav");
  PlayAt(0);
  Engine(0)->OnPreloadEvent(Engine(0));
  ASSERT_EQ(Factory.Made.size(), 2u);
  TFakeEngine* pre = Engine(1);
  EXPECT_EQ(pre->FN(), S("/m/b.wav"));
  EXPECT_EQ(pre->Inits, 1);
  EXPECT_TRUE(P->Preloaded().Check(S("/m/b.wav")));
  EXPECT_FALSE(P->Preloaded().Check(S("/m/B.wav"))) << "another file on this system";
  Engine(0)->OnMixEvent(Engine(0));
  EXPECT_EQ(P->MainStream(), pre) << "taken over, not made again";
  EXPECT_EQ(pre->ItemId(), L.Items(1).ItemId);
  EXPECT_EQ(Factory.Made.size(), 2u);

  // A preload whose item is no longer next is not used.
  pre->OnPreloadEvent(pre);
  ASSERT_EQ(Factory.Made.size(), 3u);
  L.SetCurrentTrack(&L.Items(0));
  P->Play(-1, true);
  EXPECT_EQ(PlayingFN(), S("/m/a.wav"));
  EXPECT_EQ(Factory.Made.size(), 4u);
  EXPECT_FALSE(P->Preloaded().E) << "freed when the item started without it";
}

TEST_F(PlaybackCtl, APreloadThatCannotOpenRaisesNoStateEvent) {
  Add("/m/a.wav");
  Add("/m/b.wav");
  Factory.Errors.insert(S("/m/b.wav"), 2);
  PlayAt(0);
  std::vector<TPlaybackEngine*> changed;
  P->OnPlaybackStateChange = [&](TPlaybackEngine* e) { changed.push_back(e); };
  Engine(0)->OnPreloadEvent(Engine(0));
  ASSERT_EQ(Factory.Made.size(), 2u);
  EXPECT_EQ(Engine(1)->PlaybackState(), psEnd);
  EXPECT_TRUE(changed.empty()) << "the playing engine's state is what the owner sees";
}

TEST_F(PlaybackCtl, AFourthMixEventWithinASecondWaitsForTheTimer) {
  for (const char* fn : {"/m/1.wav", "/m/2.wav", "/m/3.wav", "/m/4.wav", "/m/5.wav"}) Add(fn);
  PlayAt(0);
  for (int i = 0; i < 3; ++i) {
    Clock += 100;
    P->MixEvent(P->MainStream());
  }
  EXPECT_EQ(PlayingFN(), S("/m/4.wav"));
  Clock += 100;
  P->MixEvent(P->MainStream());
  EXPECT_EQ(PlayingFN(), S("/m/4.wav")) << "not started inside the notice";
  PumpFor(150);
  EXPECT_EQ(PlayingFN(), S("/m/4.wav")) << "the timer waits while the burst lasts";
  Clock += 1000;
  EXPECT_TRUE(PumpUntil([&] { return PlayingFN() == S("/m/5.wav"); }, 2000));
  // A controller rendering a mixdown starts every one at once.
  P->MixDownMode = true;
  PlayAt(0);
  for (int i = 0; i < 4; ++i) P->MixEvent(P->MainStream());
  EXPECT_EQ(PlayingFN(), S("/m/5.wav"));
}

TEST_F(PlaybackCtl, ExceptionTextsOfTheProperties) {
  EXPECT_THROW(
      {
        try {
          P->SetCurrentPlaylist(nullptr);
        } catch (const Exception& e) {
          EXPECT_STREQ(e.what(), "Null assign to current playlist");
          throw;
        }
      },
      Exception);
  TPlayback bare(0, nullptr, nullptr);
  try {
    (void)bare.GetCurrentTrack();
    ADD_FAILURE() << "no exception";
  } catch (const Exception& e) {
    EXPECT_STREQ(e.what(), "Playlist not assigned.");
  }
}

TEST_F(PlaybackCtl, TheDebugLogNamesTheControllerAndHidesStreamCredentials) {
  TTestDir dir;
  TPlayback::EnableDebugLog(dir.Path());
  P->Name = S("Preview");
  L.AddTrack(S("http://user:secret@radio.example/live"), TPlaylistAddParams());
  PlayAt(0);
  TPlayback::FinishDebugLog();  // writes everything queued
  QFile f(dir.File(S("playbackdebuglog.txt")));
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  const QString text = QString::fromUtf8(f.readAll());
  EXPECT_TRUE(text.contains(S("{Preview} Play\r\n"))) << text.toStdString();
  EXPECT_TRUE(text.contains(S("{Preview} DoStartPlayback ("))) << text.toStdString();
  EXPECT_FALSE(text.contains(S("secret"))) << text.toStdString();
}

TEST_F(PlaybackCtl, ADurationLimitSkipsTheRestOfItsEventAndFadesIntoTheNext) {
  for (const char* fn : {"/m/a.wav", "/m/ev1.wav", "/m/ev2.wav", "/m/after.wav"}) Add(fn);
  L.Items(1).EventId = 9;
  L.Items(2).EventId = 9;
  L.Items(1).DurationLimit = 30;
  int limits = 0;
  P->OnDurationLimit = [&](TPlayback*) { ++limits; };
  PlayAt(1);
  TFakeEngine* e = Engine(0);
  EXPECT_EQ(e->DurationLimitEventId(), 9);
  e->SetTimeMark(tmFadeOutDuration, 1500);
  e->OnDurationLimit(e);
  EXPECT_EQ(limits, 1);
  EXPECT_EQ(L.Items(2).Kind, ikSkipTrack);
  EXPECT_TRUE(L.Items(2).Played);
  EXPECT_EQ(L.Items(0).Kind, ikTrack) << "items before the event are left alone";
  EXPECT_TRUE(e->Calls.contains(S("FadeOut 1500")));
  EXPECT_EQ(PlayingFN(), S("/m/after.wav"));
}

// ---- Levels, voice tracks, queue mode and network notices ----

TEST_F(PlaybackCtl, SliderUpdatesSetTheLevelsOfTheEnginesTheyConcern) {
  Add("/m/song.wav");
  Add("/m/vt.wav");
  P->OnPlayerCreated = [](TPlayback*, TPlaybackEngine* e) { e->SetIsVoicetrack(e->FN() == S("/m/vt.wav")); };
  PlayAt(0);
  PlayAt(1);
  TFakeEngine* song = Engine(0);
  TFakeEngine* vt = Engine(1);
  double custom = 0;
  P->OnCustomSlider = [&](TPlayback* sender, double v) {
    EXPECT_EQ(sender, P.get());
    custom = v;
  };
  // A glide of no length ends at the next tick of the mixer; without a
  // mixer the ticks are given here.
  auto glide = [](TVolumeSlider& s, double from, double to) {
    s.StartSlider(from, to, 0);
    s.Wake();
    return PumpUntil([&] { return !s.Active(); }, 2000);
  };
  ASSERT_TRUE(glide(P->VolSliderStream(), 100, 40));
  EXPECT_TRUE(PumpUntil([&] { return P->StreamVolume() == 40; }, 2000));
  EXPECT_EQ(song->Preamp().Volume(), 40);
  EXPECT_EQ(vt->Preamp().Volume(), 40);
  ASSERT_TRUE(glide(P->VolSliderMic(), 0, -12));
  EXPECT_TRUE(PumpUntil([&] { return P->StreamMicAtt() == -12; }, 2000));
  EXPECT_EQ(song->Preamp().Mic(), -12);
  ASSERT_TRUE(glide(P->VolSliderVT(), 0, -6));
  EXPECT_TRUE(PumpUntil([&] { return P->StreamGainVT() == -6; }, 2000));
  EXPECT_EQ(song->Preamp().Gain2(), -6);
  EXPECT_EQ(vt->Preamp().Gain2(), 0) << "a voice track is never ducked";
  ASSERT_TRUE(glide(P->VolSliderCustom(), 0, 0.75));
  EXPECT_TRUE(PumpUntil([&] { return custom == 0.75; }, 2000));
  // A written level stops its slider.
  P->VolSliderStream().StartSlider(40, 0, 5000);
  P->SetStreamVolume(70);
  EXPECT_FALSE(P->VolSliderStream().Active());
  EXPECT_EQ(song->Preamp().Volume(), 70);
}

TEST_F(PlaybackCtl, AVoiceTrackDucksTheMusicAndFadesItsBedByWhetherMusicPlays) {
  std::vector<std::pair<THSound, float>> slides;
  SetChannelVolumeSlide([&](THSound ch, float target, uint32_t ms) {
    slides.emplace_back(ch, target);
    EXPECT_EQ(ms, 1000u);
  });
  Add("/m/song.wav");
  Add("/m/vt.wav");
  P->OnPlayerCreated = [](TPlayback*, TPlaybackEngine* e) {
    if (e->FN() != S("/m/vt.wav")) return;
    e->SetIsVoicetrack(true);
    e->Bed().Chan = 77;  // the bed channel the engine would make
  };
  PlayAt(0);
  EXPECT_EQ(P->VolSliderVT().Target(), 0) << "music alone";
  TFakeEngine* song = Engine(0);
  song->OnMixEvent(song);  // the voice track starts over the song's end
  TFakeEngine* vt = Engine(1);
  ASSERT_EQ(PlayingFN(), S("/m/vt.wav"));
  EXPECT_TRUE(P->VolSliderVT().Active());
  EXPECT_EQ(P->VolSliderVT().Target(), Settings.MusicAttForVT);
  ASSERT_EQ(slides.size(), 1u);
  EXPECT_EQ(slides[0], std::make_pair(THSound(77), 0.0f)) << "the bed gives way to the music";
  EXPECT_TRUE(vt->Bed().IsMuted);

  // The leading silence of a voice track does not duck; its end does.
  vt->SetSilenceNow(true);
  vt->OnStartSilenceEnd(vt);
  EXPECT_EQ(P->VolSliderVT().Target(), 0);
  vt->SetSilenceNow(false);
  vt->OnStartSilenceEnd(vt);
  EXPECT_EQ(P->VolSliderVT().Target(), Settings.MusicAttForVT);

  // The song ends under the voice track: the bed comes up; once the
  // voice track ends too the music level goes back.
  song->End();
  ASSERT_EQ(slides.size(), 2u);
  EXPECT_EQ(slides[1], std::make_pair(THSound(77), 1.0f));
  EXPECT_FALSE(vt->Bed().IsMuted);
  vt->End();
  EXPECT_EQ(P->VolSliderVT().Target(), 0);
  EXPECT_EQ(slides.size(), 2u) << "an ended voice track's bed is left alone";
  SetChannelVolumeSlide(nullptr);
}

TEST_F(PlaybackCtl, QueueModeRemovesEachItemOnceTheNextHasStarted) {
  for (const char* fn : {"/m/a.wav", "/m/b.wav", "/m/c.wav", "/m/d.wav"}) Add(fn);
  L.SetQueueMode(true);
  PlayAt(0);
  for (int k = 0; k < 2; ++k) {
    TFakeEngine* e = static_cast<TFakeEngine*>(P->MainStream());
    e->OnMixEvent(e);
  }
  ASSERT_EQ(PlayingFN(), S("/m/c.wav"));
  ASSERT_EQ(L.Count(), 2) << "a and b are gone";
  EXPECT_EQ(L.Items(0).FN, S("/m/c.wav"));
  EXPECT_EQ(L.CurrentTrackIndex(), 0);
  EXPECT_EQ(P->LastStarted().Index, 0);
  TFakeEngine* e = static_cast<TFakeEngine*>(P->MainStream());
  e->OnMixEvent(e);
  EXPECT_EQ(PlayingFN(), S("/m/d.wav"));
  EXPECT_EQ(L.Count(), 1);
}

TEST_F(PlaybackCtl, APlayedScheduledEventLeavesWhenTheItemAfterItStarts) {
  Add("/m/a.wav");
  TPlaylistAddParams ev;
  ev.Scheduled = true;
  ev.EventId = 3;
  TDateTime expiry = EncodeDate(2026, 3, 4) + EncodeTime(13, 0, 0, 0);
  ev.Expires = expiry;
  for (const char* fn : {"/m/x1.wav", "/m/x2.wav"}) {
    L.AddTrack(S(fn), ev);
    IO.Entries.insert(S(fn), TPlaylistEntry());
  }
  Add("/m/b.wav");
  PlayAt(0);
  EXPECT_TRUE(L.CheckHasUnplayedScheduledTracks());
  TFakeEngine* e = Engine(0);
  e->OnMixEvent(e);
  ASSERT_EQ(PlayingFN(), S("/m/x1.wav"));
  EXPECT_EQ(L.Items(1).Expires, 0) << "the block has started: its expiry is over";
  EXPECT_EQ(L.Items(2).Expires, 0);
  Engine(1)->OnMixEvent(Engine(1));
  ASSERT_EQ(PlayingFN(), S("/m/x2.wav"));
  EXPECT_EQ(L.Count(), 4) << "x2 plays: the event stays";
  Engine(2)->OnMixEvent(Engine(2));
  ASSERT_EQ(PlayingFN(), S("/m/b.wav"));
  ASSERT_EQ(L.Count(), 2);
  EXPECT_EQ(L.Items(1).FN, S("/m/b.wav"));
  EXPECT_EQ(L.CurrentTrackIndex(), 1);
  EXPECT_FALSE(L.CheckHasUnplayedScheduledTracks());
}

struct TNetCase {
  const char* Name;
  int WParam;
  bool HideURL, IncludeName, Current;
  const char *Status, *Song, *StreamName, *Broadcast;
  const char* Title;  // the item's title after the notice
};

class PlaybackCtlNet : public PlaybackCtl, public ::testing::WithParamInterface<TNetCase> {};

TEST_P(PlaybackCtlNet, TheNoticeSetsTheItemsTitle) {
  const TNetCase& c = GetParam();
  TProfileSettings profile;
  profile.HideStreamURL = c.HideURL;
  profile.IncludeStreamNameInTitle = c.IncludeName;
  P->ProfileSettings = &profile;
  Settings.StrStreamHideURL = S("Live stream");
  Add("http://user:secret@radio.example/live");
  Add("/m/after.wav");
  L.Items(0).BroadcastTitle = S(c.Broadcast);
  PlayAt(0);
  auto* net = dynamic_cast<TFakeNetEngine*>(Engine(0));
  ASSERT_NE(net, nullptr);
  if (!c.Current) {
    // The stream still plays out while the next item has become current.
    net->OnMixEvent(net);
    ASSERT_EQ(PlayingFN(), S("/m/after.wav"));
  }
  net->Status = S(c.Status);
  net->SongTitle = S(c.Song);
  net->StreamName = S(c.StreamName);
  int titleUpdates = 0, updated = 0;
  P->OnPlayingTitleUpdate = [&](TPlayback*) { ++titleUpdates; };
  L.OnPlaylistUpdated = [&] { ++updated; };
  SendMessage(P->Wnd(), pmNetStatus, WPARAM(c.WParam), LPARAM(L.Items(0).ItemId));
  EXPECT_EQ(L.Items(0).TrackTitle, S(c.Title));
  EXPECT_EQ(updated, 1);
  EXPECT_EQ(titleUpdates, c.WParam == 3 && c.Current ? 1 : 0);
  P->ProfileSettings = nullptr;
}

INSTANTIATE_TEST_SUITE_P(
    Titles, PlaybackCtlNet,
    ::testing::Values(
        TNetCase{"StatusShownURL", 0, false, false, true, "Buffering 50%", "", "", "",
                 "[Buffering 50%] http://radio.example/live"},
        TNetCase{"StatusHiddenURL", 0, true, false, true, "Connecting", "", "", "", "[Connecting] Live stream"},
        TNetCase{"NoStatus", 0, false, false, true, "", "", "", "", "http://radio.example/live"},
        TNetCase{"Song", 3, false, false, true, "", "Artist - Song", "Radio X", "", "Artist - Song"},
        TNetCase{"SongAndStreamName", 3, false, true, true, "", "Artist - Song", "Radio X", "",
                 "Artist - Song (Radio X)"},
        TNetCase{"EmptySongGivesStreamName", 3, false, true, true, "", "  ", "Radio X", "", "Radio X"},
        TNetCase{"EmptyTitle", 3, false, false, true, "", "", "Radio X", "", ""},
        TNetCase{"BroadcastTitleWhilePlaying", 3, false, true, true, "", "Artist - Song", "Radio X", "Morning Show",
                 "Morning Show"},
        TNetCase{"BroadcastTitleNotWhenPlayedOut", 3, false, false, false, "", "Artist - Song", "", "Morning Show",
                 "Artist - Song"}),
    [](const ::testing::TestParamInfo<TNetCase>& info) { return std::string(info.param.Name); });

TEST_F(PlaybackCtl, AStreamThatIsReadyStartsWatchingAndOneThatFailsIsReported) {
  Add("http://radio.example/live");
  PlayAt(0);
  auto* net = dynamic_cast<TFakeNetEngine*>(Engine(0));
  ASSERT_NE(net, nullptr);
  int ready = 0;
  P->OnNetStreamReady = [&](TPlayback*) { ++ready; };
  SendMessage(P->Wnd(), pmNetStatus, 1, LPARAM(L.Items(0).ItemId));
  EXPECT_EQ(ready, 1);
  EXPECT_TRUE(net->Calls.contains(S("StartChecker")));
  EXPECT_TRUE(net->Calls.contains(S("FadeIn")));
  net->ErrCode = 40;
  SendMessage(P->Wnd(), pmNetStatus, 4, LPARAM(L.Items(0).ItemId));
  ASSERT_FALSE(Reports.isEmpty());
  EXPECT_TRUE(Reports.last().startsWith(S("0:Unable to play! Error code 40 ("))) << Reports.last().toStdString();
  // A notice for an item no engine plays changes nothing.
  Reports.clear();
  SendMessage(P->Wnd(), pmNetStatus, 4, LPARAM(L.Items(0).ItemId + 1000));
  EXPECT_TRUE(Reports.isEmpty());
}

// ---- On the real engines, heard through the test-clocked capture device ----

constexpr int kRate = 44100;
constexpr int64_t Frames(int ms) { return int64_t(ms) * kRate / 1000; }
constexpr int64_t kSlack = Frames(15);  // one message round of the main loop and a block
constexpr int kBufferMs = 100;          // the output buffer, unless a test sets another

/// Three one-second items of constant levels 0.1, 0.2 and 0.3, each mixing
/// 200 ms before its end, played by the controller on a capture device
/// whose clock the test turns. Every owner event is stamped with the frame
/// the device had played when it fired.
class PlaybackRendered : public ::testing::Test {
protected:
  virtual int BufferMs() const { return kBufferMs; }
  /// False: the device pulls on its own clock, at wall-clock pace.
  virtual bool TestClock() const { return true; }
  void SetUp() override {
    FOldBuffer = SoundGetConfig(kSoundConfigBuffer);
    SoundSetConfig(kSoundConfigBuffer, uint32_t(BufferMs()));
    TVirtualSoundBackend::TOptions o;
    o.Name = S("PlaybackCapture");
    o.TestClock = TestClock();
    o.CaptureFile = Dir.File(S("capture.wav"));
    Dev = std::make_shared<TVirtualSoundBackend>(o);
    const int index = SoundAddDevice(Dev);
    ASSERT_TRUE(SoundInit(index, kRate));
    ASSERT_TRUE(SoundSetDevice(index));
    Mixer = SoundMixerStreamCreate(kRate, 2, kSoundSampleFloat | kSoundMixerNonstop);
    ASSERT_NE(Mixer, 0u);
    IO.Install();
    Settings.PreloadTime = 300;
    Settings.SmoothSeek = false;
    Settings.CrossfadeCurve = csLine;
    P = std::make_unique<TPlayback>(Mixer, nullptr, nullptr);
    P->PlayerSettings = &Settings;
    P->PlaycountUpdate = false;
    L.SetPlayback(P.get());
    L.OnPlaylistChange = [] {};
    P->SetCurrentPlaylist(&L);
    auto rec = [this](const char* name) { Events.push_back({name, Dev->Pulled()}); };
    P->OnMixPoint = [rec](TPlaybackEngine*) { rec("mix"); };
    P->OnTrackEnd = [rec](TPlaybackEngine*) { rec("end"); };
    P->OnPlayerCreated = [rec](TPlayback*, TPlaybackEngine*) { rec("start"); };
    P->OnStop = [rec](TPlayback*, bool) { rec("stop"); };
    const float levels[] = {0.1f, 0.2f, 0.3f};
    for (int i = 0; i < 3; ++i) {
      TTestAudio a;
      a.Samples.assign(size_t(kRate) * 2, levels[i]);
      const QString fn = Dir.File(QStringLiteral("item%1.wav").arg(i));
      WriteWavFile(fn, a, weFloat32);
      TPlaylistEntry t;
      t.MixPoint = 200;
      IO.Entries.insert(fn, t);
      L.AddTrack(fn, TPlaylistAddParams());
    }
    ASSERT_TRUE(SoundChannelPlay(Mixer, false));
  }
  void TearDown() override {
    P.reset();
    Pump();
    if (Mixer) (void)SoundChannelFree(Mixer);
    (void)SoundFree();
    SoundSetConfig(kSoundConfigBuffer, FOldBuffer);
  }

  static void Pump() {
    (void)SoundSyncWaitIdle();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    (void)SoundSyncWaitIdle();
    (void)WaitForMainThreadWork([] { return !CheckQueuedEvents(); }, std::chrono::seconds(5));
    QCoreApplication::processEvents();
    CheckSynchronize();
  }
  /// Plays up to ms of output, the main loop turning every 10 ms, or not
  /// at all with pump false.
  void AdvanceTo(int ms, bool pump = true) {
    const int64_t frame = Frames(ms);
    while (frame > Dev->Pulled()) {
      ASSERT_TRUE(Dev->Advance(std::min<int64_t>(frame - Dev->Pulled(), kRate / 100)));
      // The layer fills its buffer again on its own clock: what the test
      // does next meets it full, as it would on an idle machine, not a
      // buffer short by what a busy one left unrendered.
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
      while (Dev->Ahead() < Frames(BufferMs())) {
        ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the layer stopped rendering ahead";
        std::this_thread::sleep_for(std::chrono::microseconds(100));
      }
      if (pump) Pump();
    }
    if (pump) Pump();
  }
  void PlayFirst() {
    L.SetCurrentTrack(&L.Items(0));
    P->Play(-1, true);
  }
  /// Adds an item of ms of one level (both channels) with the entry's marks.
  QString AddLevel(const char* name, float level, int ms, const TPlaylistEntry& t = TPlaylistEntry()) {
    TTestAudio a;
    a.Samples.assign(size_t(Frames(ms)) * 2, level);
    const QString fn = Dir.File(S(name));
    WriteWavFile(fn, a, weFloat32);
    IO.Entries.insert(fn, t);
    L.AddTrack(fn, TPlaylistAddParams());
    return fn;
  }
  static TPlaylistEntry Marks(int cueOut, int mixPoint, int fadeOut = -1) {
    TPlaylistEntry t;
    t.CueOut = cueOut;
    t.MixPoint = mixPoint;
    t.FadeOut = fadeOut;
    return t;
  }
  /// The frames at which an event fired, in order.
  std::vector<int64_t> At(const std::string& name) const {
    std::vector<int64_t> out;
    for (const auto& [e, f] : Events)
      if (e == name) out.push_back(f);
    return out;
  }
  /// The captured output, one value per frame (left channel).
  std::vector<float> Heard() {
    P.reset();
    (void)SoundChannelFree(Mixer);
    Mixer = 0;
    EXPECT_TRUE(SoundFree());
    std::vector<float> all = ReadFloatWavSamples(Dir.File(S("capture.wav")));
    std::vector<float> left;
    for (size_t i = 0; i < all.size(); i += 2) left.push_back(all[i]);
    return left;
  }
  static void ExpectNear(const std::vector<int64_t>& got, const std::vector<int>& wantMs, const char* what) {
    ASSERT_EQ(got.size(), wantMs.size()) << what;
    for (size_t i = 0; i < got.size(); ++i)
      EXPECT_NEAR(double(got[i]), double(Frames(wantMs[i])), double(kSlack)) << what << " #" << i;
  }

  TEngineClassesGuard Classes;
  TTestDir Dir;
  std::shared_ptr<TVirtualSoundBackend> Dev;
  THSound Mixer = 0;
  TFakeTrackInfo IO;
  TPlayerSettings Settings;
  TPlaylist L;
  std::unique_ptr<TPlayback> P;
  std::vector<std::pair<std::string, int64_t>> Events;

private:
  uint32_t FOldBuffer = 500;
};

// Marks act on their frames in the mix, whatever the output buffer: the
// next item is heard at the mix point, a cue-out cuts on its frame and a
// fade ends on the cue-out.
class PlaybackOnTime : public PlaybackRendered, public ::testing::WithParamInterface<int> {
protected:
  int BufferMs() const override { return GetParam(); }
};

TEST_P(PlaybackOnTime, FadesCueOutsAndNextStartsAreHeardAtTheirMarks) {
  L.ClearPlaylist(cfAll);
  auto add = [&](const char* name, float level, auto setMarks) {
    TTestAudio a;
    a.Samples.assign(size_t(kRate) * 2, level);  // one second
    const QString fn = Dir.File(S(name));
    WriteWavFile(fn, a, weFloat32);
    TPlaylistEntry t;
    setMarks(t);
    IO.Entries.insert(fn, t);
    L.AddTrack(fn, TPlaylistAddParams());
  };
  add("a.wav", 0.1f, [](TPlaylistEntry& t) { t.MixPoint = 200; });  // b from 800 ms on
  add("b.wav", 0.2f, [](TPlaylistEntry& t) {
    t.CueOut = 700;
    t.MixPoint = 400;  // c from 600 ms on, 100 ms before b's cue-out
  });
  add("c.wav", 0.3f, [](TPlaylistEntry& t) {
    t.CueOut = 900;
    t.FadeOut = 500;  // from 500 ms down to silence at the cue-out
  });
  PlayFirst();
  AdvanceTo(2600 + BufferMs());
  ASSERT_EQ(At("end").size(), 3u);
  const std::vector<float> heard = Heard();
  const auto first = std::find_if(heard.begin(), heard.end(), [](float v) { return v != 0; });
  ASSERT_NE(first, heard.end());
  const int64_t a = first - heard.begin(), b = a + Frames(800), c = b + Frames(600);
  ASSERT_GT(int64_t(heard.size()), c + Frames(1100));
  // Each change of level is where the marks put it, to 5 ms.
  struct TEdge {
    const char* What;
    int64_t At;
    float Before, After;
  };
  const TEdge edges[] = {{"b starts at a's mix point", b, 0.1f, 0.3f},
                         {"a ends", a + Frames(1000), 0.3f, 0.2f},
                         {"c starts at b's mix point", c, 0.2f, 0.5f},
                         {"b's cue-out", b + Frames(700), 0.5f, 0.3f}};
  const int64_t tol = Frames(5);
  for (const TEdge& e : edges) {
    EXPECT_NEAR(heard[size_t(e.At - tol)], e.Before, 1e-3) << e.What;
    EXPECT_NEAR(heard[size_t(e.At + tol)], e.After, 1e-3) << e.What;
  }
  EXPECT_NEAR(heard[size_t(c + Frames(500) - tol)], 0.3f, 5e-3) << "c's fade starts at its mark";
  EXPECT_NEAR(heard[size_t(c + Frames(700))], 0.15f, 5e-3) << "half way down";
  EXPECT_LT(heard[size_t(c + Frames(900) - tol)], 0.3f * 10 / 400) << "c's fade ends at its cue-out";
  for (int64_t i = c + Frames(900) + tol; i < int64_t(heard.size()); ++i)
    ASSERT_EQ(heard[size_t(i)], 0.0f) << "silence after c, at " << (i - c) * 1000 / kRate << " ms of it";
}

INSTANTIATE_TEST_SUITE_P(BufferMs, PlaybackOnTime, ::testing::Values(100, 500));

// On a device that runs on its own clock the layer renders while the next
// item is added: it still starts on its predecessor's mix frame.
class PlaybackRealTime : public PlaybackRendered, public ::testing::WithParamInterface<int> {
protected:
  bool TestClock() const override { return false; }
  int BufferMs() const override { return GetParam(); }
  /// Turns the main loop until the mixer has rendered up to frame.
  void PlayUntil(int64_t frame) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (SoundMixerStreamGetClock(Mixer) / 8 < frame) {
      ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the device stopped playing";
      (void)WaitForMainThreadWork([] { return false; }, std::chrono::milliseconds(2));
      QCoreApplication::processEvents();
    }
  }
  static uint64_t LateBlocks() {
    TSoundInfo info;
    return SoundGetInfo(info) ? info.LateBlocks : 0;
  }
};

TEST_P(PlaybackRealTime, NextItemsStartOnTheirMixFramesAndAJoinOnTheCueOutIsGapless) {
  constexpr int kRuns = 5;
  for (int run = 1;; ++run) {
    L.ClearPlaylist(cfAll);
    AddLevel("a.wav", 0.1f, 1000, Marks(-1, 200));  // b from 800 ms on, over a's end
    AddLevel("b.wav", 0.2f, 1000, Marks(700, 300));  // c on b's cue-out frame: a gapless join
    AddLevel("c.wav", 0.3f, 1000, Marks(-1, 0));
    std::vector<int64_t> made;  // the mixer's clock, in frames, when each item was made
    P->OnPlayerCreated = [&](TPlayback*, TPlaybackEngine*) { made.push_back(SoundMixerStreamGetClock(Mixer) / 8); };
    const uint64_t lateBefore = LateBlocks();
    PlayFirst();
    ASSERT_EQ(made.size(), 1u);
    PlayUntil(made[0] + Frames(2800 + BufferMs()));
    ASSERT_EQ(made.size(), 3u);
    // No layer starts an item on time that the main thread made after its
    // frame was rendered, nor keeps a device fed that it cannot render for:
    // a machine that busy gets another run.
    const int64_t margin = Frames(20);
    const bool inTime = made[1] + margin < made[0] + Frames(800) && made[2] + margin < made[0] + Frames(1500) &&
                        LateBlocks() == lateBefore;
    const std::vector<float> heard = Heard();
    if (!inTime) {
      if (run == kRuns) GTEST_SKIP() << "this machine could not play in real time in " << kRuns << " runs";
      TearDown();
      Events.clear();
      SetUp();
      continue;
    }
    const auto first = std::find_if(heard.begin(), heard.end(), [](float v) { return v != 0; });
    ASSERT_NE(first, heard.end());
    const int64_t a = first - heard.begin();
    ASSERT_GT(int64_t(heard.size()), a + Frames(2600));
    auto firstAt = [&](float level, int64_t from) {
      for (int64_t i = from; i < int64_t(heard.size()); ++i)
        if (std::abs(heard[size_t(i)] - level) < 1e-4f) return i;
      return int64_t(heard.size());
    };
    const int64_t tol = Frames(1);
    EXPECT_NEAR(double(firstAt(0.3f, a) - a), double(Frames(800)), double(tol))
        << "b starts at a's mix point, run " << run;
    EXPECT_NEAR(double(firstAt(0.3f, a + Frames(1000) + tol) - a), double(Frames(1500)), double(tol))
        << "c starts on b's cue-out, run " << run;
    int64_t silent = 0;
    for (int64_t i = a; i < a + Frames(2500) - tol; ++i) silent += heard[size_t(i)] == 0.0f ? 1 : 0;
    EXPECT_EQ(silent, 0) << "frames of silence between a's start and c's end, run " << run;
    break;
  }
}

INSTANTIATE_TEST_SUITE_P(BufferMs, PlaybackRealTime, ::testing::Values(40, 500));

// A fade-out begins on its point's frame in the mix, also when the main
// thread hears of the point late.
struct TBusyFadeCase {
  const char* Name;
  TCrossfadeCurveShape Curve;
  int FadeOut, CueOut;       // of a 3 s item: the fade begins at 3000 - FadeOut, ends at CueOut
  float (*Gain)(double f);   // the curve at f (0..1) of the fade
  bool Preloaded;            // after a 1 s item: its engine, made ahead, plays through a mixer of its own
  int FadeIn = -1;           // a fade-in still running at the point: the fade goes down from its gain there
  float AtPoint = 1;         // that gain
};

void PrintTo(const TBusyFadeCase& c, std::ostream* os) { *os << c.Name; }

class PlaybackFadeOutBusy : public PlaybackRendered, public ::testing::WithParamInterface<TBusyFadeCase> {};

TEST_P(PlaybackFadeOutBusy, TheRampBeginsAtItsPointWhileTheMainThreadIsHeld) {
  const TBusyFadeCase& p = GetParam();
  L.ClearPlaylist(cfAll);
  Settings.CrossfadeCurve = p.Curve;
  Settings.Preload = p.Preloaded;
  const int lead = p.Preloaded ? 1000 : 0;
  if (p.Preloaded) AddLevel("lead.wav", 0.1f, lead, Marks(-1, 0));
  TPlaylistEntry marks = Marks(p.CueOut, -1, p.FadeOut);
  marks.FadeIn = p.FadeIn;
  AddLevel("faded.wav", 0.3f, 3000, marks);
  const int fadeAt = lead + 3000 - p.FadeOut, fadeMs = lead + p.CueOut - fadeAt;
  bool ownMixer = false;  // the ramp is on the engine's mixer, the point on the item's stream
  P->OnPlayerCreated = [&](TPlayback*, TPlaybackEngine* e) {
    if (auto* b = dynamic_cast<TPlaybackEngineBass*>(e); b && e->FN().endsWith(S("faded.wav")))
      ownMixer = b->Stream() != b->ItemStream();
  };
  PlayFirst();
  AdvanceTo(fadeAt - 100);
  AdvanceTo(fadeAt + 200, false);  // the main thread runs nothing for 300 ms around the point
  AdvanceTo(lead + 3200 + BufferMs());
  ASSERT_EQ(At("end").size(), p.Preloaded ? 2u : 1u);
  EXPECT_EQ(ownMixer, p.Preloaded);
  const std::vector<float> heard = Heard();
  const auto first = std::find_if(heard.begin(), heard.end(), [](float v) { return v != 0; });
  ASSERT_NE(first, heard.end());
  const int64_t start = first - heard.begin(), from = start + Frames(fadeAt), to = start + Frames(lead + p.CueOut);
  ASSERT_GT(int64_t(heard.size()), to + Frames(100));
  EXPECT_NEAR(heard[size_t(from - 1)], 0.3f * p.AtPoint, 1e-4f) << "the level up to the point";
  float largestStep = 0;
  for (int64_t i = from; i < to; ++i) {
    const double f = double(i - from) / double(Frames(fadeMs));
    ASSERT_NEAR(heard[size_t(i)], 0.3f * p.Gain(f), 2e-3f) << "at " << (i - from) * 1000 / kRate << " ms of the fade";
    largestStep = std::max(largestStep, std::abs(heard[size_t(i)] - heard[size_t(i - 1)]));
  }
  EXPECT_LT(largestStep, 0.3f * 5 / float(Frames(fadeMs))) << "the ramp never jumps";
  for (int64_t i = to; i < int64_t(heard.size()); ++i) ASSERT_EQ(heard[size_t(i)], 0.0f) << "silence after the fade";
}

INSTANTIATE_TEST_SUITE_P(
    Curves, PlaybackFadeOutBusy,
    ::testing::Values(TBusyFadeCase{"Linear1s", csLine, 1500, 2500, [](double f) { return float(1 - f); }, false},
                      TBusyFadeCase{"Parabola500ms", csParabolaDown, 1000, 2500,
                                    [](double f) { return float(1 - f * f); }, false},
                      TBusyFadeCase{"Linear1sPreloaded", csLine, 1500, 2500, [](double f) { return float(1 - f); },
                                    true},
                      // Fade-ins of 2 s and 2.5 s, at 0.75 and 1 - 0.4² at the point.
                      TBusyFadeCase{"Linear1sOverAFadeIn", csLine, 1500, 2500,
                                    [](double f) { return float(0.75 * (1 - f)); }, false, 2000, 0.75f},
                      TBusyFadeCase{"Parabola1sOverAFadeInPreloaded", csParabolaDown, 1500, 2500,
                                    [](double f) { return float(0.84 * (1 - f * f)); }, true, 2500, 0.84f}),
    [](const ::testing::TestParamInfo<TBusyFadeCase>& info) { return std::string(info.param.Name); });

// A file that opens but does not decode leaves an engine behind that is
// still the main stream when the next-track timer makes the item after it.
struct TFailedCase {
  int BufferMs;
  bool Preload;
};

class PlaybackAfterAFailedItem : public PlaybackRendered, public ::testing::WithParamInterface<TFailedCase> {
protected:
  int BufferMs() const override { return GetParam().BufferMs; }
};

TEST_P(PlaybackAfterAFailedItem, TheItemAfterAnUndecodableFileIsHeardWhereThePauseBeforeItEnds) {
  L.ClearPlaylist(cfAll);
  Settings.Preload = GetParam().Preload;
  AddLevel("a.wav", 0.1f, 1000, Marks(-1, 0));  // mixing at its end
  AddLevel("b.wav", 0.2f, 1000, Marks(-1, 0));
  L.AddTrack(S("pause #3"), TPlaylistAddParams());
  const QString broken = Dir.File(S("broken.mp3"));
  {
    QFile f(broken);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(QByteArray(8192, 'x'));
  }
  IO.Entries.insert(broken, TPlaylistEntry());
  L.AddTrack(broken, TPlaylistAddParams());
  AddLevel("c.wav", 0.3f, 1000, Marks(-1, 0));
  QStringList reports;
  P->OnReportEvent = [&](const QString& m, int type) { reports << QStringLiteral("%1:%2").arg(type).arg(m); };
  PlayFirst();
  AdvanceTo(6500 + BufferMs());
  ASSERT_EQ(reports.size(), 1);
  EXPECT_TRUE(reports[0].startsWith(S("0:Unable to play! Error code "))) << reports[0].toStdString();

  const std::vector<float> heard = Heard();
  auto firstAt = [&](float level, int64_t from) {
    const auto it = std::find_if(heard.begin() + from, heard.end(), [&](float v) { return std::abs(v - level) < 1e-4f; });
    return int64_t(it - heard.begin());
  };
  const int64_t a = firstAt(0.1f, 0), b = firstAt(0.2f, a), c = firstAt(0.3f, b + Frames(1000));
  ASSERT_LT(c, int64_t(heard.size())) << "c is heard";
  EXPECT_EQ(b - a, Frames(1000)) << "b follows a without a gap";
  // The failed item takes no time: the pause plays whole, and c ends it.
  EXPECT_NEAR(double(c - b - Frames(1000)), double(Frames(3000)), double(Frames(1)))
      << "the pause lasts " << (c - b - Frames(1000)) * 1000 / kRate << " ms";
  for (int64_t i = b + Frames(1000) + 1; i < c; ++i) ASSERT_EQ(heard[size_t(i)], 0.0f) << "the pause is silent";
  EXPECT_NEAR(heard[size_t(c + Frames(500))], 0.3f, 1e-4f);
}

INSTANTIATE_TEST_SUITE_P(Buffers, PlaybackAfterAFailedItem,
                         ::testing::Values(TFailedCase{100, true}, TFailedCase{500, true}, TFailedCase{500, false}),
                         [](const ::testing::TestParamInfo<TFailedCase>& info) {
                           return QStringLiteral("Buffer%1ms%2")
                               .arg(info.param.BufferMs)
                               .arg(info.param.Preload ? QStringLiteral("Preloaded") : QString())
                               .toStdString();
                         });

// An item's mix notice comes 250 ms of it before its mix point is
// rendered, which is a buffer before it is heard; the next item is made in
// that notice and heard at the mix point.
constexpr int kMixNoticeMs = 250;
// What the controller does on a notice that comes when its frame is heard
// is heard one buffer and one round of the main loop (10 ms) later.
constexpr int kNoticeLatencyMs = kBufferMs + 10;

TEST_F(PlaybackRendered, ThreeItemsOverlapAtTheirMixPointsAndThenStop) {
  PlayFirst();
  AdvanceTo(3200);
  const std::vector<int64_t> start = At("start"), mix = At("mix"), end = At("end");
  ASSERT_EQ(start.size(), 3u);
  ASSERT_EQ(mix.size(), 3u);
  ASSERT_EQ(end.size(), 3u);
  for (size_t k = 0; k < 3; ++k) {
    // Heard from start + buffer for item 0, from the mix point after that.
    const int64_t heardStart = k == 0 ? Frames(kBufferMs) : Frames(kBufferMs + 800 * int(k));
    EXPECT_NEAR(double(mix[k]), double(heardStart + Frames(800 - kMixNoticeMs - kBufferMs)), double(kSlack)) << k;
    EXPECT_NEAR(double(end[k]), double(heardStart + Frames(1000)), double(kSlack)) << k;
    if (k + 1 < 3) {
      EXPECT_EQ(start[k + 1], mix[k]) << k;
    }
  }
  EXPECT_EQ(At("stop"), std::vector<int64_t>{mix[2]}) << "stop at the last mix point, nothing after it";
  EXPECT_EQ(P->StreamManager().Count(), 0) << "ended engines are gone";
  const std::vector<float> heard = Heard();
  ASSERT_GE(heard.size(), size_t(Frames(3100)));
  const auto first = std::find_if(heard.begin(), heard.end(), [](float v) { return v != 0; });
  EXPECT_NEAR(double(first - heard.begin()), double(Frames(kBufferMs)), double(Frames(2))) << "the buffer assumed";
  const int h = int((first - heard.begin()) * 1000 / kRate);
  // Item k is heard from h + 800 k for 1000 ms: alone, then two together.
  const std::pair<int, float> expected[] = {{h + 400, 0.1f},  {h + 900, 0.3f},  {h + 1200, 0.2f},
                                            {h + 1700, 0.5f}, {h + 2200, 0.3f}, {h + 2650, 0.0f}};
  for (const auto& [ms, level] : expected) EXPECT_NEAR(heard[size_t(Frames(ms))], level, 1e-3) << ms << " ms";
}

TEST_F(PlaybackRendered, APauseHoldsTheOutputAndTheMarksUntilResumed) {
  PlayFirst();
  AdvanceTo(300);  // the item is rendered up to 300 ms of it
  P->Pause(0);
  EXPECT_FALSE(P->ExpectedPlaying());
  AdvanceTo(800);
  EXPECT_TRUE(At("mix").empty()) << "a paused item does not reach its mix point";
  EXPECT_EQ(P->PlaybackState(), psPause);
  P->Unpause(0);
  EXPECT_TRUE(P->ExpectedPlaying());
  EXPECT_EQ(P->PlaybackState(), psPlay);
  AdvanceTo(1800);
  // Heard: 100..400 ms, paused, 900..1600 ms; the next from the mix point
  // 500 ms after the resume.
  ExpectNear(At("mix"), {1400 - kMixNoticeMs - kBufferMs}, "the mix notice after 500 ms of pause");
  const std::vector<float> heard = Heard();
  EXPECT_NEAR(heard[size_t(Frames(250))], 0.1f, 1e-3);
  EXPECT_NEAR(heard[size_t(Frames(650))], 0.0f, 1e-3) << "silent while paused";
  EXPECT_NEAR(heard[size_t(Frames(1200))], 0.1f, 1e-3) << "resumed where it was";
  EXPECT_NEAR(heard[size_t(Frames(1390))], 0.1f, 1e-3) << "the next not yet";
  EXPECT_NEAR(heard[size_t(Frames(1410))], 0.3f, 1e-3) << "then at the mix point";
  EXPECT_NEAR(heard[size_t(Frames(1700))], 0.2f, 1e-3);
}

TEST_F(PlaybackRendered, AStopDuringTheMixFadesBothItemsAndStartsNothing) {
  PlayFirst();
  AdvanceTo(930);  // the second item is heard under the first from 900 ms
  ASSERT_EQ(P->StreamManager().Count(), 2);
  P->Stop(100);
  AdvanceTo(3000);
  ExpectNear(At("start"), {0, 800 - kMixNoticeMs}, "start");
  EXPECT_EQ(At("stop").size(), 1u);
  EXPECT_EQ(At("end").size(), 2u) << "both end after their fade";
  EXPECT_EQ(P->StreamManager().Count(), 0);
  EXPECT_EQ(L.CurrentTrack(), nullptr);
  const std::vector<float> heard = Heard();
  const int stopHeard = 930 + kBufferMs;  // the fade is rendered at once, heard a buffer later
  EXPECT_NEAR(heard[size_t(Frames(stopHeard - 10))], 0.3f, 1e-3) << "both playing";
  const float midFade = heard[size_t(Frames(stopHeard + 50))];
  EXPECT_GT(midFade, 0.05f);
  EXPECT_LT(midFade, 0.25f) << "both fade together";
  for (int ms : {stopHeard + 120, 2000, 2900}) EXPECT_NEAR(heard[size_t(Frames(ms))], 0.0f, 1e-4) << ms << " ms";
}

TEST_F(PlaybackRendered, MusicIsDuckedUnderAVoiceTrackAndComesBackAfterIt) {
  // Music at 0.2 for 4 s mixing 500 ms in; the voice track at 0.1 for 1.5 s.
  L.ClearPlaylist(cfAll);
  auto add = [&](const char* name, float level, int ms, int mixPoint) {
    TTestAudio a;
    a.Samples.assign(size_t(Frames(ms)) * 2, level);
    const QString fn = Dir.File(S(name));
    WriteWavFile(fn, a, weFloat32);
    TPlaylistEntry t;
    t.MixPoint = mixPoint;
    IO.Entries.insert(fn, t);
    L.AddTrack(fn, TPlaylistAddParams());
    return fn;
  };
  add("music.wav", 0.2f, 4000, 3500);
  const QString vtFile = add("vt.wav", 0.1f, 1500, 0);
  P->OnPlayerCreated = [&](TPlayback*, TPlaybackEngine* e) {
    if (e->FN() == vtFile) e->SetIsVoicetrack(true);
    Events.push_back({"start", Dev->Pulled()});
  };
  PlayFirst();
  AdvanceTo(4300);
  ASSERT_EQ(At("start").size(), 2u);
  const std::vector<float> heard = Heard();
  const auto first = std::find_if(heard.begin(), heard.end(), [](float v) { return v != 0; });
  const int vtHeard = int((first - heard.begin()) * 1000 / kRate) + 500;  // at the music's mix point
  ASSERT_GE(heard.size(), size_t(Frames(4200)));
  const float ducked = 0.2f * std::pow(10.0f, Settings.MusicAttForVT / 20.0f);
  const int fadeMs = Settings.MusicAttForVTFade;  // the duck glides over this long
  EXPECT_NEAR(heard[size_t(Frames(vtHeard - 5))], 0.2f, 1e-3) << "music alone";
  EXPECT_GT(heard[size_t(Frames(vtHeard + 5))], 0.2f + 0.05f) << "the voice track from the mix point on";
  const float mid = heard[size_t(Frames(vtHeard + fadeMs / 2))];
  EXPECT_GT(mid, ducked + 0.1f + 0.01f) << "half way down";
  EXPECT_LT(mid, 0.3f - 0.01f);
  for (int ms : {vtHeard + fadeMs + 50, vtHeard + 1400})
    EXPECT_NEAR(heard[size_t(Frames(ms))], ducked + 0.1f, 2e-3) << ms << " ms: ducked by the setting under the voice";
  // The voice track's end is a notice heard 1500 ms after its start: from
  // there the music comes back up over the fade-in time.
  const int back = vtHeard + 1500 + kNoticeLatencyMs + Settings.MusicAttForVTFadeIn + 50;
  EXPECT_LT(heard[size_t(Frames(vtHeard + 1500 + kNoticeLatencyMs + 50))], 0.2f - 0.01f) << "still on its way up";
  EXPECT_NEAR(heard[size_t(Frames(back))], 0.2f, 2e-3) << back << " ms: back to full level";
  EXPECT_NEAR(heard[size_t(Frames(4050))], 0.2f, 2e-3);
}

TEST_F(PlaybackRendered, TenItemsWithAPauseAMissingFileAndAVoiceTrackPlayInOrder) {
  L.ClearPlaylist(cfAll);
  auto add = [&](const QString& name, float level, int ms, int mixPoint) {
    TTestAudio a;
    a.Samples.assign(size_t(Frames(ms)) * 2, level);
    const QString fn = Dir.File(name);
    WriteWavFile(fn, a, weFloat32);
    TPlaylistEntry t;
    t.MixPoint = mixPoint;
    IO.Entries.insert(fn, t);
    L.AddTrack(fn, TPlaylistAddParams());
  };
  // Items mix more than a second apart: closer mixes would meet the
  // rapid-mix guard.
  add(S("a.wav"), 0.1f, 1300, 200);
  add(S("b.wav"), 0.2f, 1300, 200);
  L.AddTrack(S("pause #1"), TPlaylistAddParams());  // one second of silence
  L.AddTrack(Dir.File(S("missing.wav")), TPlaylistAddParams());
  add(S("c.wav"), 0.3f, 2500, 1300);
  add(S("vt.wav"), 0.05f, 1500, 0);
  for (const char* n : {"d.wav", "e.wav", "f.wav", "g.wav"}) add(S(n), 0.1f, 1300, 200);
  ASSERT_EQ(L.Count(), 10);
  QStringList started;
  P->OnPlayerCreated = [&](TPlayback*, TPlaybackEngine* e) {
    e->SetIsVoicetrack(e->FN().endsWith(S("vt.wav")));
    started << QFileInfo(e->FN()).fileName();
    Events.push_back({"start", Dev->Pulled()});
  };
  QStringList reports;
  P->OnReportEvent = [&](const QString& m, int type) { reports << QStringLiteral("%1:%2").arg(type).arg(m); };
  // The rapid-mix guard counts in the device's time, which runs faster
  // than the wall clock here.
  P->TickCount = [this] { return uint64_t(Dev->Pulled() * 1000 / kRate); };
  PlayFirst();
  AdvanceTo(12500);

  EXPECT_EQ(started, (QStringList{S("a.wav"), S("b.wav"), S("pause #1"), S("c.wav"), S("vt.wav"), S("d.wav"),
                                  S("e.wav"), S("f.wav"), S("g.wav")}));
  ASSERT_EQ(reports.size(), 1);
  EXPECT_TRUE(reports[0].startsWith(S("0:Unable to play! Error code "))) << reports[0].toStdString();
  const std::vector<int64_t> start = At("start"), mix = At("mix");
  ASSERT_EQ(start.size(), 9u);
  ASSERT_EQ(mix.size(), 9u);
  // Every item starts at its predecessor's mix point, but c, which follows
  // the missing file through the next-track timer.
  for (size_t k = 0; k + 1 < start.size(); ++k) {
    if (k == 2) {
      EXPECT_GT(start[3], mix[2]) << "after the failed item";
      EXPECT_LT(start[3], mix[2] + Frames(500)) << "through the 50 ms timer";
    } else {
      EXPECT_EQ(start[k + 1], mix[k]) << started[int(k) + 1].toStdString();
    }
  }
  EXPECT_EQ(At("end").size(), 9u);
  EXPECT_EQ(At("stop").size(), 1u);
  EXPECT_EQ(P->StreamManager().Count(), 0);
  for (int i = 0; i < L.Count(); ++i) EXPECT_TRUE(L.Items(i).Played) << i;

  const std::vector<float> heard = Heard();
  // Each item is made in its predecessor's mix notice and heard at the mix
  // point; c, after the failed item, where the pause ends.
  std::vector<int> heardAt(start.size());
  for (size_t k = 0; k < start.size(); ++k)
    heardAt[k] = k == 0 ? int(start[0] * 1000 / kRate) + kBufferMs
                 : k == 3 ? heardAt[2] + 1000
                          : int(start[k] * 1000 / kRate) + kMixNoticeMs + kBufferMs;
  auto heardMs = [&](size_t k) { return heardAt[k]; };
  ASSERT_GT(heard.size(), size_t(Frames(heardMs(8) + 1400)));
  auto level = [&](int ms) { return heard[size_t(Frames(ms))]; };
  EXPECT_NEAR(level(heardMs(1) + 40), 0.3f, 1e-3) << "a and b overlap";
  EXPECT_NEAR(level(heardMs(1) + 170), 0.3f, 1e-3) << "for the whole mix time";
  EXPECT_NEAR(level(heardMs(2) + 40), 0.2f, 1e-3) << "b plays out over the pause";
  EXPECT_NEAR(level(heardMs(2) + 500), 0.0f, 1e-4) << "the pause is silent";
  EXPECT_NEAR(level(heardMs(3) + 400), 0.3f, 1e-3) << "c alone";
  const float ducked = std::pow(10.0f, Settings.MusicAttForVT / 20.0f);
  EXPECT_NEAR(level(heardMs(4) + Settings.MusicAttForVTFade + 200), 0.3f * ducked + 0.05f, 3e-3) << "c under vt";
  EXPECT_NEAR(level(heardMs(4) + 1300), 0.05f, 1e-3) << "vt alone after c";
  // d starts under the ending voice track at the ducked level and comes up.
  EXPECT_LT(level(heardMs(5) + 50), 0.1f * ducked + 0.01f);
  EXPECT_NEAR(level(heardMs(5) + 700), 0.1f, 2e-3);
  EXPECT_NEAR(level(heardMs(8) + 500), 0.1f, 1e-3) << "g alone";
  EXPECT_NEAR(level(heardMs(8) + 1350), 0.0f, 1e-4) << "silence after the last item";
}

}  // namespace

}  // namespace audio_playback_ctl_test
