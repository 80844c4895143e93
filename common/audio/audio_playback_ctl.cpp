/*
 * Turns playlist items into running playback engines and chains one item to the next. Play
 * resolves the current item, reuses preloaded tags or reads them, updates play counts and applies
 * file-type skip rules. DoStartPlayback then adopts the preloaded engine or creates one, sets its
 * marks, preamp and bed, and starts it. Engine notices come back through the guarded handlers that
 * WireEngine installs; mix, end and duration-limit notices lead back to PlayNext and Play.
 * Playlists and items are held by id and looked up again after outside calls that may change the
 * list. Bursts of mix events are deferred through a posted message and a single-shot timer.
 */
#include "audio/audio_playback_ctl.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QStringList>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <random>
#include <utility>

#include "audio/audio_playback_engines.h"
#include "foundation/hx_errors.h"
#include "foundation/hx_log.h"
#include "foundation/hx_utils.h"
#include "foundation/kv_itemkinds.h"
#include "foundation/kv_playersettings.h"
#include "foundation/kv_utils.h"
#include "store/tag_artwork.h"

namespace {

// ---- Process-wide state of the unit ----

std::atomic<bool> gShutdown{false};

// gLogLock guards the debug-log switch, its folder and the log object.
std::mutex gLogLock;
// The debug-log switch: EnableDebugLog sets it, and FinishDebugLog or a failed write clears it.
bool gDebugLogOn = false;
QString gDebugLogDir;
// Created on the first DebugLog call after the log is enabled, in the folder held in gDebugLogDir.
std::unique_ptr<TLog> gDebugLog;

// Delay of the single-shot timer that runs deferred next-item processing after a pmNextTrack
// message with WParam 0 or 2.
constexpr int kNextTrackTimerMs = 50;
constexpr int kEvalTimerMs = 100;
// Mix events closer together than this count as one burst; see MixEvent for a traced example.
constexpr uint64_t kMixGuardMs = 1000;
constexpr int kMixGuardCount = 3;
// Number of stamps kept in an item's last-played history; the oldest is dropped first.
constexpr int kLastPlayedHistoryLines = 5;

// Monotonic milliseconds, so a change of the wall clock cannot make the mix guard's time
// difference jump.
uint64_t SteadyMs() {
  using namespace std::chrono;
  return static_cast<uint64_t>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

// Used when PlayerSettings is not set; the function-local static is built on first use and shared
// by every controller.
const TPlayerSettings& DefaultPlayerSettings() {
  static const TPlayerSettings settings;
  return settings;
}

// Same fallback for ProfileSettings, used in EndEvent to read the one-time break option.
const TProfileSettings& DefaultProfileSettings() {
  static const TProfileSettings settings;
  return settings;
}

// Item texts in the log and in reports: a stream address may carry a user
// and password, which never appear in the clear.
QString ShownText(const QString& fn) { return IsURL(fn) ? GetDisplayURL(fn, true) : fn; }

// An exact, case-sensitive match: two spellings of the same path count as different items.
bool SameFileName(const QString& a, const QString& b) { return a == b; }

// An empty buffer opened for reading and writing, so both the tag reader and LoadArtwork can fill
// it.
std::unique_ptr<QBuffer> NewArtworkStream() {
  auto b = std::make_unique<QBuffer>();
  b->open(QIODevice::ReadWrite);
  return b;
}

// The picture file copied into the stream; a file that cannot be read
// leaves the stream as it was.
void LoadArtwork(QBuffer& stream, const QString& fn) {
  QFile f(fn);
  if (!f.open(QIODevice::ReadOnly)) return;
  const QByteArray data = f.readAll();
  // Replaces the whole content rather than appending, and rewinds so readers start at the first
  // byte.
  stream.buffer() = data;
  stream.seek(0);
}

QString RandomLine(const QString& lines) {
  // Runs of CR and LF split the text and empty pieces are dropped, so "a\r\n\r\nb" gives two lines
  // and blank lines are never picked.
  const QStringList list = lines.split(QRegularExpression(QStringLiteral("[\r\n]+")), Qt::SkipEmptyParts);
  if (list.isEmpty()) return QString();
  // Seeded once and shared by all later calls.
  static std::mt19937 random{std::random_device{}()};
  // A uniform index from 0 to size-1; with three lines each has a one-in-three chance.
  return list[static_cast<int>(std::uniform_int_distribution<size_t>(0, list.size() - 1)(random))];
}

}  // namespace

// ---- TPlaybackStartedTrack ----

void TPlaybackStartedTrack::Init() {
  // Init clears everything, while Reset keeps Index, OriginalIndex and FileType.
  Item.reset();
  Index = -1;
  OriginalIndex = -1;
  OriginalItemId = -1;
  PlaylistId = -1;
  // Index 1 is the general file type, the same value ClampFileType falls back to.
  FileType = 1;
}

void TPlaybackStartedTrack::Reset() {
  Item.reset();
  OriginalItemId = -1;
  PlaylistId = -1;
}

// Keeps a clone of the row, so later edits to the playlist do not change the recorded start; a
// null item leaves no clone and an id of -1.
void TPlaybackStartedTrack::Update(TPlaylist* playlist, const TPlaylistItem* item, int index) {
  Reset();
  OriginalItemId = item ? item->ItemId : -1;
  OriginalIndex = index;
  if (item) Item = item->Clone();
  PlaylistId = playlist ? playlist->PlaylistId() : -1;
}

void TPlaybackStartedTrack::Assign(const TPlaybackStartedTrack& source) {
  // Assigning a record to itself returns at once, with nothing changed.
  if (&source == this) return;
  OriginalIndex = source.OriginalIndex;
  Item = source.Item ? source.Item->Clone() : nullptr;
  Index = source.Index;
  FileType = source.FileType;
  OriginalItemId = source.OriginalItemId;
  PlaylistId = source.PlaylistId;
}

// The playlist is looked up by id on every call, so a playlist that is gone yields whatever
// FindPlaylistById returns for that id, not a stored pointer.
TPlaylist* TPlaybackStartedTrack::Playlist() const { return PlaylistId < 0 ? nullptr : FindPlaylistById(PlaylistId); }

// Null when the playlist is not found or no item id was recorded.
TPlaylistItem* TPlaybackStartedTrack::OriginalItem() const {
  TPlaylist* p = Playlist();
  return p && OriginalItemId >= 0 ? p->GetItemById(OriginalItemId) : nullptr;
}

// ---- TPreloadedTrack ----

bool TPreloadedTrack::Check(const QString& fn) const { return !FN.isEmpty() && SameFileName(FN, fn) && E; }

void TPreloadedTrack::Reset(bool free) {
  // Owned pointers: what the caller took is already gone from here, and
  // what is left is freed either way.
  (void)free;
  T = TPlaylistEntry();
  TagReadRes = {};
  FN.clear();
  StreamTitle.clear();
  NeedSendTitle = false;
  E.reset();
  TrackData.reset();
  Artwork.reset();
}

// ---- Construction ----

TPlayback::TPlayback(THSound mixer, TTrackListBase* trackList, TGetTimeFunc getTime)
    : TPlayback(mixer, 0, trackList, std::move(getTime)) {}

// When no clock is given, NowDateTime is used. The options object sends its text to the debug log
// and invalidates the next item when an option changes.
TPlayback::TPlayback(THSound mixer, THSound mixerNoDSP, TTrackListBase* trackList, TGetTimeFunc getTime)
    : FTrackList(trackList),
      FGetCurrentTime(getTime ? std::move(getTime) : TGetTimeFunc([] { return NowDateTime(); })),
      FOptions([this](const QString& text) { DebugLog(text); }, [this] { InvalidateNextTrack(); }) {
  // TickCount is the clock MixEvent reads for the mix guard.
  TickCount = SteadyMs;
  DebugLog(QStringLiteral("PlaybackInit"));
  FIO = TrackInfoIO();
  FStreamManager = std::make_unique<TStreamManager>(this, mixer, mixerNoDSP);
  // Messages posted to this endpoint (pmNextTrack, pmTrackListReady, pmNetStatus) arrive in
  // WndProc.
  FWnd = std::make_unique<TWinMsgEndpoint>(QStringLiteral("TPlaybackWnd"), [this](TMessage& m) { WndProc(m); });
  FLastStarted.Init();
  FPrevTrack.Init();
  FPrevTrack2.Init();
  FPreloaded.Reset(false);
  // Both timers are single-shot: each start gives one timeout, and calling start again re-arms it.
  FNextTrackTimer.setInterval(kNextTrackTimerMs);
  FNextTrackTimer.setSingleShot(true);
  QObject::connect(&FNextTrackTimer, &QTimer::timeout, this, [this] { OnNextTrackTimer(); });
  FEvalTimer.setInterval(kEvalTimerMs);
  FEvalTimer.setSingleShot(true);
  QObject::connect(&FEvalTimer, &QTimer::timeout, this, [this] { OnEvalNextTrackTimer(); });
  // Changes to the playback queue call PlaybackQueueChanged; the queue sees every registered
  // playlist.
  FPlaybackQueue.OnChange = [this] { PlaybackQueueChanged(); };
  FPlaybackQueue.OnGetPlaylistList = [] { return PlaylistRegistry(); };
  // Starts as an empty item; ResetRelayInfo puts back the same empty state.
  FRelayInfo = std::make_unique<TPlaylistItem>();
  InitSliders(mixer, mixerNoDSP);
}

TPlayback::~TPlayback() {
  DebugLog(QStringLiteral("PlaybackDone"));
  // The window endpoint is destroyed first, then sliders, timers, the preload, artwork and start
  // records, and the stream manager last.
  FWnd.reset();
  DoneSliders();
  FNextTrackTimer.stop();
  FEvalTimer.stop();
  FPreloaded.Reset(true);
  FCurrentArtwork.reset();
  FLastStarted.Reset();
  FPrevTrack.Reset();
  FPrevTrack2.Reset();
  FStreamManager.reset();
  // Playlists stay with the owner; those still attached must not call back.
  for (TPlaylist* p : PlaylistRegistry())
    if (p->Playback() == this) p->SetPlayback(nullptr);
}

// ---- Process-wide ----

void TPlayback::Shutdown() {
  // Sets the process-wide flag, then stops info loading on every registered playlist.
  gShutdown = true;
  for (TPlaylist* p : PlaylistRegistry()) p->StopInfoLoad();
}

bool TPlayback::IsShutdown() { return gShutdown.load(); }

// Only records the folder and turns the switch on; the file is opened by the first DebugLog call.
void TPlayback::EnableDebugLog(const QString& dir) {
  std::lock_guard g(gLogLock);
  gDebugLogDir = dir;
  gDebugLogOn = true;
}

void TPlayback::FinishDebugLog() {
  std::unique_ptr<TLog> log;
  {
    std::lock_guard g(gLogLock);
    // The log is moved out under the lock and destroyed when the function returns, after the lock
    // is released.
    log = std::move(gDebugLog);
    gDebugLogOn = false;
  }
}

void TPlayback::DebugLog(const QString& text) {
  std::lock_guard g(gLogLock);
  if (!gDebugLogOn) return;
  try {
    if (!gDebugLog)
      gDebugLog = std::make_unique<TLog>(QDir(gDebugLogDir).filePath(QStringLiteral("playbackdebuglog.txt")), 2, teUtf8);
    // Each line starts with the controller's Name in braces, so several controllers can share one
    // file.
    gDebugLog->Log(QStringLiteral("{%1} %2").arg(Name, text), true);
  } catch (const std::exception& e) {
    // The debug log is an aid: without it playback goes on.
    qWarning("Playback debug log: %s", e.what());
    // Turning the switch off makes later calls return at the top instead of failing again on each
    // line.
    gDebugLogOn = false;
  }
}

// ---- Properties ----

TPlaylist* TPlayback::CurrentPlaylist() const {
  return FCurrentPlaylistId < 0 ? nullptr : FindPlaylistById(FCurrentPlaylistId);
}

void TPlayback::SetCurrentPlaylist(TPlaylist* playlist) {
  // A null playlist throws; the next item depended on the old playlist, so it is invalidated.
  if (!playlist) throw Exception(QStringLiteral("Null assign to current playlist"));
  FCurrentPlaylistId = playlist->PlaylistId();
  InvalidateNextTrack();
  if (OnCurrentPlaylistChange) OnCurrentPlaylistChange(this);
}

TPlaylistItem* TPlayback::GetCurrentTrack() const {
  TPlaylist* p = CurrentPlaylist();
  // Unlike CurrentTrack, this throws when no playlist is set rather than returning null.
  if (!p) throw Exception(QStringLiteral("Playlist not assigned."));
  return p->CurrentTrack();
}

const TPlaylistItem* TPlayback::CurrentTrack() const {
  TPlaylist* p = CurrentPlaylist();
  return p ? p->CurrentTrack() : nullptr;
}

int TPlayback::CurrentTrackItemId() const {
  const TPlaylistItem* t = CurrentTrack();
  return t ? t->ItemId : -1;
}

TPlaylist* TPlayback::NextPlaylist() const {
  return FNextPlaylistId < 0 ? nullptr : FindPlaylistById(FNextPlaylistId);
}

TPlaylistItem* TPlayback::GetNextTrack() const {
  TPlaylist* p = NextPlaylist();
  // The next item is the pair FNextPlaylistId and FNextItemId; -1 in either one means there is
  // none.
  return p && FNextItemId >= 0 ? p->GetItemById(FNextItemId) : nullptr;
}

bool TPlayback::IsCurrentPlaylist(const TPlaylist& playlist) const {
  return playlist.PlaylistId() == FCurrentPlaylistId;
}

bool TPlayback::RepeatTrack() const { return FOptions.RepeatTrack(); }

TPlaybackEngine* TPlayback::MainStream() const {
  // Null when the manager's main stream is not a TPlaybackEngine; the position and length getters
  // then report 0.
  return dynamic_cast<TPlaybackEngine*>(FStreamManager->MainStream());
}

int TPlayback::PlaybackPos() const {
  TPlaybackEngine* e = MainStream();
  return e ? e->GetPlaybackPos() : 0;
}

void TPlayback::SetPlaybackPos(int ms) {
  if (TPlaybackEngine* e = MainStream()) e->SetPlaybackPos(ms);
}

int TPlayback::PlaybackLen() const {
  TPlaybackEngine* e = MainStream();
  return e ? e->GetPlaybackLen() : 0;
}

int TPlayback::PlaybackEndPos() const {
  TPlaybackEngine* e = MainStream();
  return e ? e->GetPlaybackEndPos() : 0;
}

int TPlayback::PlaybackMixPos() const {
  TPlaybackEngine* e = MainStream();
  return e ? e->GetPlaybackMixPos() : 0;
}

TPlaybackState TPlayback::PlaybackState() const {
  TPlaybackEngine* e = MainStream();
  return e ? e->PlaybackState() : TPlaybackState::psNone;
}

HWND TPlayback::Wnd() const { return FWnd ? FWnd->Handle() : 0; }

void TPlayback::SetOnGetStreamType(TStreamManager::TGetStreamTypeEvent handler) {
  FStreamManager->OnGetStreamType = std::move(handler);
}

const TPlayerSettings& TPlayback::EnginePlayerSettings() const {
  return PlayerSettings ? *PlayerSettings : DefaultPlayerSettings();
}

void TPlayback::SetStreamGain(double dB) {
  // The value is stored and applied to every engine now in the manager's list.
  FStreamGain = dB;
  for (const auto& e : FStreamManager->List()) e->Preamp().SetGain(dB);
}

void TPlayback::SetStreamMute(bool value) {
  FStreamMute = value;
  for (const auto& e : FStreamManager->List()) e->Preamp().SetMute(value);
}

// ---- File types ----

int TPlayback::ClampFileType(int index) const {
  // The profile classifies items, but this controller may hold a shorter
  // list of its own (Blendry keeps two): an index past it means "general".
  const int count = FileTypesList ? FileTypesList->Count() : 0;
  // The fallback is the general type 1: with a list of 5, index 7 or -1 becomes 1, and with no
  // list every index becomes 1.
  return index >= 0 && index < count ? index : 1;
}

const TPlFileType* TPlayback::FileTypeAt(int index) const {
  const int i = ClampFileType(index);
  // With no list, or a list of one entry, even index 1 is out of range, so null is returned and
  // callers use a default TPlFileType.
  if (!FileTypesList || i >= FileTypesList->Count()) return nullptr;
  return &(*FileTypesList)[i];
}

// ---- Commands ----

void TPlayback::Play(int fadeLenMs, bool manual) {
  DebugLog(QStringLiteral("Play"));
  // A video main stream is cut, not faded.
  if (TPlaybackEngine* m = MainStream(); m && m->Kind() == pkVideo) fadeLenMs = 0;
  // A negative length skips fading altogether; PlayNext, Prev and the skip path pass -1 because
  // fading has already been done or is not wanted.
  if (fadeLenMs >= 0) FadeOutAll(fadeLenMs, manual);
  if (manual) {
    FMixAnchor = nullptr;  // a user's start is heard at once
    FDelayTrackStart = 0;
    FFailedStarts = 0;  // a user's start always gets its try
  }
  // Clearing the stop flag lets MixEvent start the following item again.
  FStopFlag = false;
  FExpectedPlaying = true;
  FNextTrackTimer.stop();

  RemoveLastPlayedTrack();
  if (TPlaylist* p = CurrentPlaylist()) p->ClearScheduledTracks(stPlayed);

  // FPrevTrack takes the last start in every case, and FPrevTrack2 takes it only while its
  // original row still exists.
  FPrevTrack.Assign(FLastStarted);
  if (FLastStarted.OriginalItem()) FPrevTrack2.Assign(FLastStarted);
  TPlaylist* playlist = CurrentPlaylist();
  TPlaylistItem* cur = playlist ? playlist->CurrentTrack() : nullptr;
  // Records the item about to start; it is updated again once tags and play count are written.
  FLastStarted.Update(playlist, cur, playlist ? playlist->CurrentTrackIndex() : -1);
  FRandomTrack.Forget();
  InvalidateNextTrack();
  FCurrentArtwork.reset();

  // With no playlist or no current item, the owner is told playback stopped and nothing starts.
  if (!playlist || !cur) {
    if (OnStop) OnStop(this, false);
    return;
  }
  // The queue tells the owner, who may delete the row: found again by id.
  const int startId = cur->ItemId;
  FPlaybackQueue.Delete(*playlist, cur);
  cur = playlist->GetItemById(startId);
  if (!cur) throw Exception(QStringLiteral("CurrentTrack is not assigned (#1)."));
  playlist->ResetSchedulerExpires(-1);
  QString fn = cur->FN;
  // ResolveCurrentItem may change fn and the current row, so cur is read again: a result of 1
  // stops, 2 moves on to the next item, and any other value plays.
  const int resolved = ResolveCurrentItem(fn);
  cur = playlist->CurrentTrack();
  if (MarkAsPlayed && cur) cur->Played = true;
  if (resolved == 1) {
    if (OnStop) OnStop(this, false);
    return;
  }
  if (resolved == 2) {
    // WParam 2 clears the mix guard's time before the timer runs, so this skip does not count
    // toward a burst.
    PostMessage(Wnd(), pmNextTrack, 2, 0);
    return;
  }
  if (!cur) throw Exception(QStringLiteral("CurrentTrack is not assigned (#1)."));
  const int curId = cur->ItemId;

  // Only local names have their masks expanded; stream addresses are used as given.
  if (!IsURL(fn)) fn = ExpandFileMask(fn, false, false, 0);
  if (FTrackList && IsTrackListItem(fn)) {
    // A track-list item is replaced by the file the track list hands out, and an empty answer
    // counts as a failed start.
    fn = FTrackList->GetNextTrack(fn, true, false);
    if (fn.isEmpty()) {
      StartFailed();
      return;
    }
  }
  // Looked up again by id, after the outside calls above.
  cur = playlist->GetItemById(curId);
  if (!cur) throw Exception(QStringLiteral("CurrentTrack is not assigned (#1)."));

  const TPlayerSettings& settings = EnginePlayerSettings();
  // An artwork stream is made only when artwork is sent, or exported for a non-special item.
  if (settings.SendTrackArtwork || (settings.ArtworkExport && !IsSpecialItem(fn))) FCurrentArtwork = NewArtworkStream();

  // Tags and per-track information, or what the preload point read.
  const int32_t keptDuration = cur->T.Duration;
  TTagEditResult tagRes;
  // A preload of the same file gives its tags and artwork; the artwork is moved only when this
  // start wants a picture.
  if (FPreloaded.Check(fn)) {
    tagRes = FPreloaded.TagReadRes;
    cur->T = FPreloaded.T;
    if (FPreloaded.Artwork && FCurrentArtwork) FCurrentArtwork = std::move(FPreloaded.Artwork);
  } else {
    try {
      tagRes = FIO.ReadTrackInfo(fn, cur->T, kReadTagsAndInfo, FCurrentArtwork.get());
    } catch (const std::exception& e) {
      // An unreadable tag store must not stop the item from playing.
      DebugLog(QStringLiteral("TagReadError (%1)").arg(QString::fromUtf8(e.what())));
    }
  }
  // Streams, line-in, pause and teaser items without a picture get the no-cover picture.
  if (!FCurrentArtwork && (IsURL(fn) || IsLineIn(fn) || IsPauseItem(fn) || IsTeaserItem(fn)))
    FCurrentArtwork = LoadNoCoverPicture(TagEditorParams().NoCoverFN);
  cur->T.Duration = keptDuration;
  TPlaylistEntry entry = cur->T;
  entry.Filename = fn;
  cur->TrackTitle = GetItemDisplayText(entry, QString(), false);
  if (tagRes & trTag) cur->InfoLoaded = true;

  // File type from name, title and extension identifier, with 1 as the default, then clamped to
  // this controller's list.
  FCurrentFileType = ClampFileType(GetItemFileType(entry.Filename, cur->TrackTitle, entry.Ext().Identifier, 1));
  const TPlFileType* ft = FileTypeAt(FCurrentFileType);
  if (ft && ft->SetArtwork && !ft->SetArtworkFN.isEmpty()) {
    if (!FCurrentArtwork) FCurrentArtwork = NewArtworkStream();
    LoadArtwork(*FCurrentArtwork, ft->SetArtworkFN);
  }
  // Loaded after the file-type picture into the same stream, so an event override replaces it.
  if (cur->EventArtworkOverride && !cur->EventArtworkOverrideFN.isEmpty()) {
    if (!FCurrentArtwork) FCurrentArtwork = NewArtworkStream();
    LoadArtwork(*FCurrentArtwork, cur->EventArtworkOverrideFN);
  }

  // The play count moves only when the additional info was read, the owner allows it, and the file
  // type does not exclude it.
  if ((tagRes & trAdd) && AllowUpdatePlaycount() && !(ft && ft->DoNotUpdatePlaycount)) {
    cur = playlist->GetItemById(curId);  // the veto handler may have changed the list
    if (!cur) throw Exception(QStringLiteral("CurrentTrack is not assigned (#1)."));
    const TDateTime now = FGetCurrentTime();
    const QString stamp = DateTimeToStoredString(now);
    entry.PlayCount += 1;
    TPlaylistEntryExt& ext = entry.ExtW();
    ext.DateLastPlayed = stamp;
    // Newest first, as the host keeps it; CR LF between lines.
    QStringList history = ext.LastPlayedHistory.split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
    // With stored lines B to F and a new stamp A, the list becomes A to F and the trim leaves A to
    // E.
    history.prepend(stamp);
    while (history.size() > kLastPlayedHistoryLines) history.removeLast();
    ext.LastPlayedHistory = history.join(QStringLiteral("\r\n"));
    cur->LastPlayed = now;
    // Play data is written back only to regular tracks and video files.
    if (IsRegularTrack(fn) || IsVideoFile(fn)) {
      TTagEditResult w;
      try {
        w = FIO.WriteTrackInfo(fn, entry, kWriteInfoOnly);
      } catch (const std::exception& e) {
        DebugLog(QStringLiteral("TagWriteError (%1)").arg(QString::fromUtf8(e.what())));
      }
      // The play goes on; a lost play count is at least on record.
      if (!(w & trAdd)) DebugLog(QStringLiteral("TagWriteError (Additional info)"));
    }
  }
  if (!(tagRes & trTag)) DebugLog(QStringLiteral("TagReadError (Tag info)"));
  if (!(tagRes & trAdd)) DebugLog(QStringLiteral("TagReadError (Additional info)"));
  // The entry carries the new count, date and history back to the row.
  cur->T = entry;
  FLastStarted.Update(playlist, cur, playlist->CurrentTrackIndex());
  FLastStarted.SetFileType(FCurrentFileType);
  FLastStarted.SetIndex(playlist->CurrentTrackIndex());

  // File-type skip rules; a manual start plays whatever was chosen.
  QString skip;
  // The three rules are tried in order and the first that applies wins.
  if (!manual && ft) {
    const TPlFileType* prevFt = FileTypeAt(FPrevTrack.FileType);
    if (FPrevTrack.Item && FPrevTrack.Item->Scheduled && ft->SkipAfterScheduled && !cur->Scheduled) {
      skip = QStringLiteral(
          "The track was skipped because the \"Skip after scheduled tracks\" option is enabled for the file type.");
    } else if (ft->SkipAfterFileTypes && FPrevTrack.FileType >= 2 && prevFt &&
               ft->SkipFTList.Items().contains(prevFt->Name, Qt::CaseInsensitive)) {
      if (RepeatTrack())
        DoReportEvent(QStringLiteral("File type option \"Skip after set file types\" was ignored because Repeat "
                                     "Track is enabled."),
                      1);
      else
        skip = QStringLiteral(
            "The track was skipped because the \"Skip after set file types\" option is enabled for the file type.");
    } else if (ft->SkipBeforeFileTypes) {
      TPlaylistItem* next = nullptr;
      TPlaylist* nextList = nullptr;
      PeekNextTrack(next, nextList);
      // PeekNextTrack gives the item that would follow; with none, the general type applies and
      // nothing is skipped.
      const int nextFt = next ? ClampFileType(next->FileTypeIndex()) : 1;
      const TPlFileType* nft = FileTypeAt(nextFt);
      if (next && nextFt >= 2 && nft && ft->SkipBeforeFTList.Items().contains(nft->Name, Qt::CaseInsensitive)) {
        if (RepeatTrack())
          DoReportEvent(QStringLiteral("File type option \"Skip before set file types\" was ignored because "
                                       "Repeat Track is enabled."),
                        1);
        else
          skip = QStringLiteral(
              "The track was skipped because the \"Skip before set file types\" option is enabled for the file "
              "type.");
      }
    }
  }
  // The owner hears of a skipped start, and WParam 1 makes WndProc run the next-item step at once,
  // not from the timer.
  if (!skip.isEmpty()) {
    if (OnBeforePlay) OnBeforePlay(this, true);
    DoReportEvent(skip, 1);
    PostMessage(Wnd(), pmNextTrack, 1, 0);
    return;
  }
  DoStartPlayback(fn, FCurrentFileType);
}

bool TPlayback::AllowUpdatePlaycount() {
  bool allow = PlaycountUpdate && !MixDownMode;
  // The handler is asked only when the settings already allow it, and it can only clear the flag.
  if (allow && OnAllowUpdatePlaycount) OnAllowUpdatePlaycount(this, allow);
  return allow;
}

void TPlayback::DoStartPlayback(const QString& fn, int fileType) {
  DebugLog(QStringLiteral("DoStartPlayback (%1)").arg(ShownText(fn)));
  // -1 marks that no mix event has been seen for this item; EndEvent compares these with 0 and 1.
  FMixEventRepeatState = -1;
  FMixEventBreakState = -1;
  TPlaylist* playlist = CurrentPlaylist();
  TPlaylistItem* cur = playlist ? playlist->CurrentTrack() : nullptr;
  if (!cur) throw Exception(QStringLiteral("CurrentTrack is not assigned (#1)."));
  const int curId = cur->ItemId;
  const TPlFileType* ftp = FileTypeAt(fileType);
  const TPlFileType generalType;
  // An unknown file type plays with default settings.
  const TPlFileType& ft = ftp ? *ftp : generalType;

  TPlaybackEngine* e = nullptr;
  bool needSendTitle = false;
  QString streamTitle;
  std::unique_ptr<TTrackData> takenData;
  if (FPreloaded.Check(fn)) {
    DebugLog(QStringLiteral("Using preloaded stream"));
    // Ownership of the engine moves into the manager as its main stream; FPreloaded is then reset,
    // with its engine already taken.
    std::unique_ptr<TPlaybackEngine> pre = std::move(FPreloaded.E);
    FStreamManager->InitEnginePreamp(*pre);
    // Network notices find their engine by the item now playing.
    pre->SetItemId(curId);
    e = pre.get();
    FStreamManager->InsertMainStream(std::move(pre));
    needSendTitle = FPreloaded.NeedSendTitle;
    streamTitle = FPreloaded.StreamTitle;
    takenData = std::move(FPreloaded.TrackData);
    FPreloaded.Reset(false);
  } else {
    DebugLog(QStringLiteral("Creating new stream"));
    // A preload of some other file is dropped before the new engine is made.
    FPreloaded.Reset(true);
    if (OnBeforeCreateStream) OnBeforeCreateStream(this);
    // OnBeforeCreateStream may change the list, so the row is looked up again.
    cur = playlist->GetItemById(curId);
    if (!cur) throw Exception(QStringLiteral("CurrentTrack is not assigned (#1)."));
    int32_t code = 0;
    try {
      // A thrown audio error gives the code; a null result, or one that is not a TPlaybackEngine,
      // reports code 0.
      e = dynamic_cast<TPlaybackEngine*>(FStreamManager->NewStream(fn, ft.NoDSP, cur->TimeStretchPercent));
    } catch (const EAudioException& ex) {
      code = ex.ErrCode();
    }
    if (!e) {
      if (OnBeforePlay) OnBeforePlay(this, false);
      DoReportEvent(QString::asprintf("Unable to play! Error code %d (%s).", code,
                                      qUtf8Printable(GetAudioErrorText(code, false))),
                    0);
      StartFailed();
      return;
    }
  }
  if (cur->DurationLimit != 0) e->SetDurationLimit(cur->EventId, cur->DurationLimit);
  // The engine's length replaces the duration when it opened without error, unless it is a video
  // reporting under 1 ms.
  if (e->ErrorCode() == 0 && (!IsVideoFile(fn) || e->GetPlaybackLen() >= 1)) cur->T.Duration = e->GetPlaybackLen();
  if (OnBeforePlay) OnBeforePlay(this, false);
  cur = playlist->GetItemById(curId);
  if (e->ErrorCode() != 0 || !cur) {
    const int32_t code = e->ErrorCode();
    DoReportEvent(QString::asprintf("Unable to play! Error code %d (%s).", code,
                                    qUtf8Printable(GetAudioErrorText(code, false))),
                  0);
    StartFailed();
    return;
  }
  // The engine keeps its own clone of the row.
  e->AdoptItem(cur->Clone());
  const bool tookData = takenData != nullptr;
  // Track data from the preload is reused, and then the scan below is skipped.
  FTrackData = tookData ? std::move(takenData) : std::make_unique<TTrackData>();

  TMixFadeContext ctx = MixFadeContext();
  const double threshold = GetMixThreshold(ctx, *cur, fn, ft);
  if (IsRegularTrack(fn)) {
    // Replay gain is worked out for regular tracks only; other items keep a fresh, unscanned
    // TTrackData.
    e->SetHasReplayGain(CalcReplayGain(ctx, cur->T, *FTrackData));
    if (!tookData) ScanTrackData(ctx, fn, *cur, *FTrackData, threshold);
  }
  // A file the scan could not measure still plays to the end its engine
  // knows; a length of 0 would put every mark at the start.
  if (FTrackData->Scanned && FTrackData->ScanData.length_sec <= 0 && e->GetPlaybackLen() > 0)
    FTrackData->ScanData.length_sec = e->GetPlaybackLen() / 1000.0;

  // The marks are all computed before any is set on the engine; intro and outro come straight from
  // the tags.
  TMixFadeMarks marks = CalcMixFadeMarks(ctx, *cur, ft);
  if (ft.VoiceTrack || IsVoiceTrackItem(fn, cur->T)) {
    e->SetIsVoicetrack(true);
    SetupVoiceTrackBed(ctx, marks, *e);
  }
  e->SetTimeMark(tmFadeIn, marks.FadeIn);
  e->SetTimeMark(tmFadeOut, marks.FadeOut);
  e->SetTimeMark(tmFadeOutDuration, marks.FadeOutDuration);
  e->SetTimeMark(tmMix, marks.Mix);
  e->SetTimeMark(tmCueIn, marks.CueIn);
  e->SetTimeMark(tmCueOut, marks.CueOut);
  e->SetTimeMark(tmLen, marks.Len);
  e->SetTimeMark(tmIntro, cur->T.Intro);
  e->SetTimeMark(tmOutro, cur->T.Outro);

  TPreampValues& preamp = e->Preamp();
  preamp.SetReplayGain(FTrackData->ReplayGain);
  preamp.SetTagLevel(cur->T.Level);
  preamp.SetSegueLevel(cur->Level);
  preamp.SetFileType(ft.Amp);

  TPlaybackBed& bed = e->Bed();
  // A bed already set up as a voice-track bed by SetupVoiceTrackBed is left alone.
  if (!bed.IsVTBed) {
    bed.Enabled = ft.UseBed;
    if (ft.VoiceTrack) bed.IsVTBed = true;
    if (bed.Enabled) {
      // The bed file is a random line of the file type's list; an empty list gives an empty name.
      bed.FN = RandomLine(ft.BedFilename);
      bed.Level = ft.BedLevel;
    }
  }
  WireEngine(*e);
  if (OnPlayerCreated) OnPlayerCreated(this, e);

  bool error = false;
  // The anchor is taken and cleared, and it is used only if it is still an engine in the manager's
  // list.
  TPlaybackEngine* const anchor = std::exchange(FMixAnchor, nullptr);
  if (anchor && anchor != e) {
    for (const auto& other : FStreamManager->List())
      if (other.get() == static_cast<IStreamEngine*>(anchor)) e->SetStartAfterMixOf(anchor);
  }
  try {
    e->Play();
  } catch (const EAudioException& ex) {
    DoReportEvent(QStringLiteral("Unable to play: ") + QString::fromUtf8(ex.what()), 0);
    error = true;
  }
  if (error) {
    FMixAnchor = anchor;  // the item after this one follows the same mix point
    StartFailed();
  } else {
    // A successful start clears the count of failed starts.
    FFailedStarts = 0;
  }
  UpdateVTLevels();
  UpdateMicBed();
  cur = playlist->GetItemById(curId);
  if (cur) {
    // The start record gets the final tags, which now include the engine's duration.
    if (FLastStarted.Item) FLastStarted.Item->T = cur->T;
    UpdateStartTime(playlist, playlist->CurrentTrackIndex(), true);
    if (!IsContainerItem(fn)) cur->TrackTitle = GetItemDisplayText(cur->T, QString(), false);
  }
  if (OnAfterPlay) OnAfterPlay(this, error);
  cur = playlist->GetItemById(curId);
  // A network stream started from a preload shows the stream title read at preload time.
  if (cur && !error && e->Kind() == pkNetworkStream && needSendTitle && OnPlayingTitleUpdate) {
    cur->TrackTitle = streamTitle;
    OnPlayingTitleUpdate(this);
  }
  DebugLog(QStringLiteral("DoStartPlayback-Out"));
}

void TPlayback::WireEngine(TPlaybackEngine& e) {
  // Each handler runs inside Guard, so an exception from it is logged and does not return into the
  // engine.
  auto wrap = [this](const char* where, void (TPlayback::*handler)(TPlaybackEngine*)) {
    return [this, where, handler](TPlaybackEngine* sender) { Guard(where, [&] { (this->*handler)(sender); }); };
  };
  e.OnMixEvent = wrap("mix event", &TPlayback::MixEvent);
  e.OnEndEvent = wrap("end event", &TPlayback::EndEvent);
  e.OnFadeOutEvent = wrap("fade-out event", &TPlayback::FadeOutPointEvent);
  e.OnOutroEvent = wrap("outro event", &TPlayback::OutroEvent);
  e.OnUpdate = wrap("stream update", &TPlayback::StreamUpdateEvent);
  e.OnStartSilenceEnd = wrap("start silence", &TPlayback::StartSilenceEndEvent);
  e.OnPreloadEvent = wrap("preload event", &TPlayback::PreloadEvent);
  e.OnDurationLimit = wrap("duration limit", &TPlayback::DurationLimitEvent);
}

void TPlayback::Guard(const char* where, const std::function<void()>& body) {
  try {
    body();
  } catch (const std::exception& e) {
    // The controller stays usable; the error is reported once.
    qCritical("Playback %s: %s", where, e.what());
    DebugLog(QStringLiteral("Exception in %1: %2").arg(QString::fromLatin1(where), QString::fromUtf8(e.what())));
  }
}

void TPlayback::PlayNext() {
  // If no next item was worked out yet, it is evaluated now, then made current and played without
  // fading.
  if (!GetNextTrack()) EvaluateNextTrack(0);
  SetNextTrack();
  Play(-1, false);
}

void TPlayback::SetNextTrack() {
  TPlaylistItem* next = GetNextTrack();
  TPlaylist* nextList = NextPlaylist();
  TPlaylist* current = CurrentPlaylist();
  // Moving to another playlist clears the old one's current item and the start record's index
  // before the switch.
  if (nextList && nextList != current) {
    if (current) current->SetCurrentTrack(nullptr);
    FLastStarted.Index = -1;
    FCurrentPlaylistId = nextList->PlaylistId();
    if (OnCurrentPlaylistChange) OnCurrentPlaylistChange(this);
  }
  if (TPlaylist* p = CurrentPlaylist()) p->SetCurrentTrack(next);
  DebugLog(QStringLiteral("SetNextTrack"));
  InvalidateNextTrack();
}

void TPlayback::FadeOutAll(int fadeLenMs, bool all) {
  DebugLog(QStringLiteral("FadeOutAll"));
  for (const auto& s : FStreamManager->List()) {
    auto* e = dynamic_cast<TPlaybackEngine*>(s.get());
    // An ended engine has nothing to fade, and fading it again would end it twice.
    if (!e || e->PlaybackState() == psEnd) continue;
    // With all false, engines whose fade length is fixed (as Stop fixes it) keep their own fade.
    if (!all && e->TimeMarkFixed().Contains(tmFadeOutDuration)) continue;
    e->SetTimeMark(tmFadeOutDuration, fadeLenMs);
    e->FadeOut();
  }
}

void TPlayback::Stop(int fadeOutMs) {
  DebugLog(QStringLiteral("Stop"));
  FExpectedPlaying = false;
  FDelayTrackStart = 0;
  FMixAnchor = nullptr;
  if (FLastStarted.OriginalItem()) FPrevTrack2.Assign(FLastStarted);
  FLastStarted.Reset();
  FCurrentArtwork.reset();
  FCurrentFileType = 1;
  FNextTrackTimer.stop();
  // The first Stop fades playing engines for fadeOutMs and fixes that length; a second Stop while
  // FStopFlag is still set stops every engine that has not ended, so Stop(2000) then Stop(0) cuts
  // the fade.
  if (!FStopFlag) {
    FStopFlag = true;
    if (TPlaylist* p = CurrentPlaylist()) p->SetCurrentTrack(nullptr);
    for (const auto& s : FStreamManager->List()) {
      auto* e = dynamic_cast<TPlaybackEngine*>(s.get());
      if (!e) continue;
      if (e->PlaybackState() == psPlay && fadeOutMs > 0) {
        e->SetTimeMark(tmFadeOutDuration, fadeOutMs);
        TTimeMarkTypes fixed = e->TimeMarkFixed();
        fixed.Include(tmFadeOutDuration);
        e->SetTimeMarkFixed(fixed);
        e->FadeOut();
      } else if (e->PlaybackState() != psEnd) {
        e->Stop();
      }
    }
  } else {
    for (const auto& s : FStreamManager->List())
      if (auto* e = dynamic_cast<TPlaybackEngine*>(s.get()); e && e->PlaybackState() != psEnd) e->Stop();
  }
  if (OnStop) OnStop(this, false);
  InvalidateNextTrack();
  // Ended engines leave the list only after the owner has been told.
  FStreamManager->CleanupStreams();
}

void TPlayback::Pause(int fadeLenMs) {
  DebugLog(QStringLiteral("Pause"));
  FExpectedPlaying = false;
  for (const auto& s : FStreamManager->List())
    if (auto* e = dynamic_cast<TPlaybackEngine*>(s.get()); e && e->PlaybackState() == psPlay) e->Pause(fadeLenMs);
}

void TPlayback::Unpause(int fadeLenMs) {
  DebugLog(QStringLiteral("Unpause"));
  FExpectedPlaying = true;
  for (const auto& s : FStreamManager->List())
    if (auto* e = dynamic_cast<TPlaybackEngine*>(s.get()); e && e->PlaybackState() == psPause) e->Unpause(fadeLenMs);
}

void TPlayback::Next(int fadeLenMs) {
  DebugLog(QStringLiteral("Next"));
  FDelayTrackStart = 0;
  FadeOutAll(fadeLenMs, true);
  // ManualNext is set before evaluation so it can affect which item is chosen.
  FOptions.ManualNext = true;
  EvaluateNextTrack(0);
  PlayNext();
}

void TPlayback::Prev(int fadeLenMs) {
  DebugLog(QStringLiteral("Prev"));
  TPlaylist* p = CurrentPlaylist();
  if (!p) return;
  // Look first: without a previous playable item nothing is faded.
  const int idx = p->CurrentTrackIndex();
  // At index 0 or with none set there is no earlier item; -1 makes GetNextPlayableIndex search
  // backward.
  const int prev = idx >= 1 ? p->GetNextPlayableIndex(idx, -1) : -1;
  if (prev < 0) return;
  FDelayTrackStart = 0;
  FadeOutAll(fadeLenMs, true);
  p->SetCurrentTrack(&p->Items(prev));
  InvalidateNextTrack();
  Play(-1, false);
}

void TPlayback::UpdateTrackInfoByFilename(const QString& fn) {
  // Only playlists attached to this controller are touched, and each reloads once however many
  // rows matched.
  for (TPlaylist* p : PlaylistRegistry()) {
    if (p->Playback() != this) continue;
    bool any = false;
    for (int i = 0; i < p->Count(); ++i) {
      TPlaylistItem& item = p->Items(i);
      if (SameFileName(item.FN, fn)) {
        item.InfoLoaded = false;
        any = true;
      }
    }
    if (any) p->LoadTrackInfo();
  }
}

void TPlayback::UpdateAutoAmp(const TFXParams& value) {
  for (const auto& s : FStreamManager->List()) {
    auto* e = dynamic_cast<TPlaybackEngine*>(s.get());
    IEngineAutoAmp* amp = e ? e->AutoAmp() : nullptr;
    if (!amp) continue;
    // The preset is set first, then the effect is added or removed and refreshed on each engine
    // that has one.
    amp->SetPreset(value.AutoAmpPreset);
    if (value.AutoAmpOn)
      amp->Add();
    else
      amp->Delete();
    amp->Update();
  }
}

void TPlayback::ResetRelayInfo() { FRelayInfo = std::make_unique<TPlaylistItem>(); }

void TPlayback::DoReportEvent(const QString& msg, int type) {
  if (OnReportEvent) OnReportEvent(msg, type);
}

bool TPlayback::VoicetrackNow() const {
  // True if the previous, current or next item is a voice track.
  auto vt = [](const TPlaylistItem* i) { return i && IsVoiceTrackItem(i->GetFilename(), i->T); };
  return vt(FPrevTrack.Item.get()) || vt(CurrentTrack()) || vt(GetNextTrack());
}

void TPlayback::PlaylistChanged(TPlaylist& playlist) {
  // Changes to the current or the next playlist invalidate the next item; the owner hears of every
  // change.
  if (IsCurrentPlaylist(playlist)) {
    DebugLog(QStringLiteral("CurPlUpd"));
    InvalidateNextTrack();
  } else if (playlist.PlaylistId() == FNextPlaylistId) {
    DebugLog(QStringLiteral("NextPlUpd"));
    InvalidateNextTrack();
  }
  if (OnPlaylistChange) OnPlaylistChange(this, &playlist);
}

void TPlayback::PlaybackStateChange(TPlaybackEngine* engine) {
  // A preloaded engine plays nothing yet: its failure to open is its start's.
  if (engine && engine == FPreloaded.E.get()) return;
  if (OnPlaybackStateChange) OnPlaybackStateChange(engine);
}

// ---- Engine handlers ----

bool TPlayback::IsMainEngine(const TPlaybackEngine* e) const { return e != nullptr && e == MainStream(); }

void TPlayback::MixEvent(TPlaybackEngine* e) {
  DebugLog(QStringLiteral("MixEvent"));
  // Repeat and break are recorded as they stand at the mix point, for EndEvent to compare with
  // later.
  FMixEventRepeatState = FOptions.RepeatTrack() ? 1 : 0;
  FMixEventBreakState = FOptions.Break() ? 1 : 0;
  // More than three mix events within a second (items that end at once,
  // one after the other) start the next item from the timer instead.
  const uint64_t now = TickCount();
  // With events at 0, 200, 400 and 600 ms the count goes 0, 1, 2, 3 and the stored time stops at
  // 400; the fourth event is deferred to the timer, and an event at 1500 ms resets the count.
  if (now - FMixEventTime < kMixGuardMs)
    ++FMixEventCount;
  else
    FMixEventCount = 0;
  if (FMixEventCount < kMixGuardCount) FMixEventTime = now;
  if ((!e || IsMainEngine(e)) && FOptions.Break()) {
    // Break: the item plays to its end and nothing starts over it.
    FExpectedPlaying = false;
    // A null sender comes from the timer path with no main stream, and no engine will end, so the
    // end step runs here.
    if (!e) EndEvent(nullptr);
    return;
  }
  // A stopped controller starts nothing, also from the mix notice an
  // engine gives when its fade to stop ends it early.
  if ((!e || IsMainEngine(e)) && !FStopFlag) {
    DebugLog(QString::asprintf("MixEvent-Main FNTC=%d; NT=%d", FMixEventCount, FNextItemId));
    // Mix-down mode is never deferred by the guard.
    if (FMixEventCount < kMixGuardCount || MixDownMode) {
      // The next item is heard where this one mixes, not when it is made,
      // also when it comes through the timer after an item that failed: an
      // engine that could not play takes no time, and the item before it
      // stays the anchor.
      if (!e || (e->ErrorCode() == 0 && e->PlaybackState() != psEnd)) FMixAnchor = e;
      PlayNext();
    } else {
      DebugLog(QStringLiteral("Using delayed NextTrack processing"));
      PostMessage(Wnd(), pmNextTrack, 0, 0);
    }
  }
  // The timer that starts an item after a failed one passes the engine
  // whose notice started it: the owner hears of each mix point once.
  if (e && e->TakeMixNotice() && OnMixPoint) OnMixPoint(e);
}

void TPlayback::EndEvent(TPlaybackEngine* e) {
  DebugLog(QStringLiteral("EndEvent"));
  // A network stream that ends gets its row title rebuilt from tags, in place of the stream title.
  if (e && e->Kind() == pkNetworkStream) {
    if (TPlaylist* p = CurrentPlaylist())
      if (TPlaylistItem* item = p->GetItemById(e->ItemId())) {
        item->TrackTitle = GetItemDisplayText(item->T, QString(), false);
        if (p->OnPlaylistUpdated) p->OnPlaylistUpdated();
      }
  }
  if (!e || IsMainEngine(e)) {
    DebugLog(QStringLiteral("EndEvent: MainStream"));
    if (FOptions.Break()) {
      TPlaylist* p = CurrentPlaylist();
      // With break on, the playlist loses its current item, and removing the played row moves the
      // start record's index back by one.
      if (p) p->SetCurrentTrack(nullptr);
      // Expected playing is cleared only if break was already on at the mix point.
      if (FMixEventBreakState == 0) FExpectedPlaying = false;
      if (p && p->RemovePlayedTrack()) FLastStarted.Index -= 1;
      FEvalTimer.stop();
      if (OnStop) OnStop(this, true);
    }
    // An option switched after the mix point decides now: the chain goes on.
    if ((FOptions.RepeatTrack() && FMixEventRepeatState == 0) || (!FOptions.Break() && FMixEventBreakState == 1))
      PostMessage(Wnd(), pmNextTrack, 0, 0);
    const TProfileSettings& profile = ProfileSettings ? *ProfileSettings : DefaultProfileSettings();
    if (FOptions.Break() && profile.Break1 && UseProfileBreak1) FOptions.SetBreak(false);  // a one-time break
  }
  UpdateVTLevels();
  UpdateMicBed();
  // The owner is asked whether the ended file may be deleted.
  if (e && ExternalProcs.GetFileAllowDelete) ExternalProcs.GetFileAllowDelete(e->FN());
  // Ended engines leave the list after this notice, never inside it.
  FStreamManager->CleanupStreams();
  if (e && OnTrackEnd) OnTrackEnd(e);
}

void TPlayback::FadeOutPointEvent(TPlaybackEngine* e) {
  if (OnFadeOutPoint) OnFadeOutPoint(e);
}

void TPlayback::OutroEvent(TPlaybackEngine* e) {
  if (IsMainEngine(e) && OnOutroMark) OnOutroMark(this);
}

void TPlayback::StreamUpdateEvent(TPlaybackEngine* e) {
  if (IsMainEngine(e) && OnStreamInfoUpdate) OnStreamInfoUpdate(this);
}

void TPlayback::StartSilenceEndEvent(TPlaybackEngine*) {
  UpdateVTLevels();
  UpdateMicBed();
}

void TPlayback::PreloadEvent(TPlaybackEngine* e) {
  // Only the main engine's notice preloads, and any earlier preload is dropped first.
  if (!IsMainEngine(e)) return;
  DebugLog(QStringLiteral("PreloadEvent"));
  FPreloaded.Reset(true);
  const TPlayerSettings& settings = EnginePlayerSettings();
  // Nothing is preloaded when preload is off or in mix-down mode.
  if (!settings.Preload || MixDownMode) return;
  TPlaylistItem* n = GetNextTrack();
  if (!n) {
    TPlaylist* nextList = nullptr;
    PeekNextTrack(n, nextList);
    // A peeked item is used only when its playlist is known.
    if (!nextList) n = nullptr;
  }
  // No preload for the item already playing, or when NextTrackT is set on the next item.
  if (!n || n == CurrentTrack() || n->NextTrackT) return;
  // Video and line-in items are opened only at their start.
  if (IsVideoFile(n->FN) || IsLineIn(n->FN)) return;
  if (settings.PreloadNetworkOnly && !IsURL(n->FN)) return;
  // An item whose name cannot be resolved is not preloaded.
  const QString f = ResolveItemFileName(n->FN, true);
  if (f.isEmpty()) return;
  const int nextId = n->ItemId;
  const double stretch = n->TimeStretchPercent;
  const int ftIndex = ClampFileType(GetItemFileType(f, n->TrackTitle, n->T.Ext().Identifier, 1));
  const TPlFileType* ft = FileTypeAt(ftIndex);
  FPreloaded.FN = f;
  FPreloaded.T = n->T;
  FPreloaded.T.Filename = f;
  if (IsRegularTrack(f)) {
    TMixFadeContext ctx = MixFadeContext();
    // Replay gain and the scan are done now, so DoStartPlayback reuses this data and skips the
    // scan.
    FPreloaded.TrackData = std::make_unique<TTrackData>();
    CalcReplayGain(ctx, FPreloaded.T, *FPreloaded.TrackData);
    const TPlFileType generalType;
    const double threshold = GetMixThreshold(ctx, *n, f, ft ? *ft : generalType);
    ScanTrackData(ctx, f, *n, *FPreloaded.TrackData, threshold);
  }
  std::unique_ptr<IStreamEngine> made;
  try {
    made = FStreamManager->CreateEngine(f, ft && ft->NoDSP);
  } catch (const EAudioException& ex) {
    DebugLog(QStringLiteral("Preload failed: %1").arg(QString::fromUtf8(ex.what())));
    FPreloaded.Reset(true);
    return;
  }
  auto* engine = dynamic_cast<TPlaybackEngine*>(made.get());
  if (!engine) {
    FPreloaded.Reset(true);
    return;
  }
  // The cast succeeded, so ownership moves into FPreloaded.E; on a failed cast, made still owns
  // the engine and frees it on return.
  made.release();
  FPreloaded.E.reset(engine);
  engine->SetTimeStretchPercent(stretch);
  engine->SetItemId(nextId);
  // Set up for playback but not started; DoStartPlayback makes it the main stream if its file is
  // the one that starts.
  engine->InitPlayback();
  // A decode stream fills its read-ahead when it first joins a mixer; its
  // own mixer makes that happen now, not on the main thread at the mix point.
  if (auto* file = dynamic_cast<TPlaybackEngineFile*>(engine); file && file->ErrorCode() == 0) {
    try {
      file->ConvertToMixer();
    } catch (const EAudioException& ex) {
      DebugLog(QStringLiteral("Preload: %1").arg(QString::fromUtf8(ex.what())));
    }
  }
  // The preload's picture stream follows the same rule as Play, and Play moves it over only when
  // it wants artwork.
  if ((settings.SendTrackArtwork || settings.ArtworkExport) && !IsSpecialItem(f)) FPreloaded.Artwork = NewArtworkStream();
  try {
    FPreloaded.TagReadRes = FIO.ReadTrackInfo(f, FPreloaded.T, kReadTagsAndInfo, FPreloaded.Artwork.get());
  } catch (const std::exception& ex) {
    DebugLog(QStringLiteral("TagReadError (%1)").arg(QString::fromUtf8(ex.what())));
  }
}

void TPlayback::DurationLimitEvent(TPlaybackEngine* e) {
  if (!IsMainEngine(e)) return;
  DebugLog(QStringLiteral("DurationLimitEvent"));
  if (OnDurationLimit) OnDurationLimit(this);
  const int eventId = e->DurationLimitEventId();
  const int fade = e->GetTimeMark(tmFadeOutDuration);
  TPlaylist* p = CurrentPlaylist();
  // The event's block starts at its first item; an item of no event (id 0)
  // has no block to skip.
  if (p && eventId != 0) {
    int i = 0;
    while (i < p->Count() && p->Items(i).EventId != eventId) ++i;
    bool changed = false;
    for (; i < p->Count() && p->Items(i).EventId == eventId; ++i) {
      TPlaylistItem& item = p->Items(i);
      item.Played = true;
      item.Kind = ikSkipTrack;
      changed = true;
    }
    if (changed && p->OnPlaylistUpdated) p->OnPlaylistUpdated();
  }
  EvaluateNextTrack(0);
  SetNextTrack();
  // The next item starts with the fade length set on the limited engine.
  Play(fade, false);
}

void TPlayback::DoOnNextTrackUpdate() {
  DebugLog(QStringLiteral("DoOnNextTrackUpdate"));
  // The current engine's mix and fade are worked out again before the owner is told.
  UpdateCurrentTrackMixFade(false);
  if (OnNextTrackUpdate) OnNextTrackUpdate(this);
}

// ---- Window and timer ----

void TPlayback::OnNextTrackTimer() {
  Guard("next-track timer", [this] {
    DebugLog(QStringLiteral("OnNextTrackTimer"));
    DoNextTrackTimer();
  });
}

void TPlayback::DoNextTrackTimer() {
  // The re-entry flag makes a nested call return; TReset clears it on every way out, including
  // exceptions.
  FNextTrackTimer.stop();
  if (FInNextTrackTimer) return;
  FInNextTrackTimer = true;
  struct TReset {
    bool& F;
    ~TReset() { F = false; }
  } reset{FInNextTrackTimer};
  // Ended engines are removed before the mix step looks at the main stream.
  FStreamManager->CleanupStreams();
  if (FStopFlag) return;
  // With no main stream this passes null, which MixEvent treats as the main item.
  MixEvent(MainStream());
}

void TPlayback::WndProc(TMessage& m) {
  Guard("window", [&] {
    switch (m.Msg) {
      case pmNextTrack:
        // WParam 1 runs the step now; 0 and 2 go through the timer, and 2 also clears the mix
        // guard's time.
        if (m.WParam == 1) {
          DoNextTrackTimer();
        } else {
          if (m.WParam == 2) FMixEventTime = 0;
          FNextTrackTimer.start();
        }
        break;
      case pmTrackListReady:
        // If the next item is known, its info is reloaded; otherwise the owner is told the next
        // item changed.
        if (TPlaylistItem* next = GetNextTrack(); next && NextPlaylist()) {
          DebugLog(QStringLiteral("TLReady(1)"));
          next->InfoLoaded = false;
          NextPlaylist()->LoadTrackInfo();
        } else {
          DebugLog(QStringLiteral("TLReady(2)"));
          DoOnNextTrackUpdate();
        }
        break;
      case pmNetStatus:
        HandleNetStatus(m);
        break;
      default:
        break;
    }
  });
}
