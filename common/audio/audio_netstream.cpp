/*
 * Connects one internet radio stream or podcast episode, feeds it into a mixer and keeps track of
 * its status, titles, picture and health. StreamCreate starts a TConnectThrd, which resolves the
 * address (a feed gives its newest episode), opens a TNetSource with retries, waits for the
 * buffer, adds the channel to the mixer and sends its results as TInternalMsg values.
 * HandleInternal takes those on the main thread, and the stream then owns the source and channel.
 * ReadMetadata picks the song title and may start an artwork download; SetSongTitle delays the
 * title notice by the buffered audio. Every call handed to the main thread checks the stream's
 * FAlive first, so a freed stream is never touched. The caller polls CheckStream to learn whether
 * the stream is lost.
 */
#include "audio/audio_netstream.h"

#include <curl/curl.h>

#include <QStringDecoder>
#include <QUrl>
#include <QXmlStreamReader>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <mutex>

#include "audio/audio_nettransfer.h"
#include "audio/kv_http.h"
#include "foundation/hx_thread.h"
#include "foundation/kv_itemkinds.h"
#include "platform/codepage.h"
#include "platform/sound/sound_config.h"
#include "platform/sound/sound_mixer.h"
#include "platform/sound/sound_stream.h"

namespace {

// How often the connect thread re-reads the buffer fill and posts a fresh "Buffering" status line.
constexpr int kBufferingPollMs = 50;
// The fill must be strictly above this: 91% ends the wait, 90% keeps polling.
constexpr int kBufferingDonePercent = 90;
constexpr int kNoLibraryError = 3999;      // a failure the library gave no code for
// Upper bound on the picture body; the artwork request also requires a Content-Length.
constexpr int64_t kMaxArtworkBytes = 16777216;
constexpr int kFeedTimeoutMs = 15000;
constexpr int64_t kMaxFeedBytes = 20971520;

// The CA path is read from the connect, feed and artwork threads as well as the main thread, so
// each read and write takes gCaLock.
std::mutex gCaLock;  // guards gCaFile
QString gCaFile;

int64_t TickMs() {
  using namespace std::chrono;
  // Never 0: 0 means "not running" for the stream's timers.
  return std::max<int64_t>(1, duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

// A text shorter than the prefix is rejected before first() slices it, so the slice never runs
// past the end.
bool StartsWithCI(QByteArrayView text, QByteArrayView prefix) {
  return text.size() >= prefix.size() && text.first(prefix.size()).compare(prefix, Qt::CaseInsensitive) == 0;
}

/// An RFC 822 date (a feed's pubDate) in local time; invalid when it is none.
/// libcurl's reader takes the zone names feeds use ("GMT", "EST") and
/// two-digit years, which Qt's RFC 2822 reader refuses.
QDateTime ParseRfc822Date(const QString& text) {
  // An empty text skips curl_getdate and goes straight to the Qt reader; curl_getdate gives -1
  // when it cannot read the date.
  const QByteArray bytes = text.trimmed().toLatin1();
  const time_t t = bytes.isEmpty() ? -1 : curl_getdate(bytes.constData(), nullptr);
  if (t != -1) return QDateTime::fromSecsSinceEpoch(t).toLocalTime();
  // An unreadable text gives an invalid QDateTime, which ParsePodcastFeed treats as an undated
  // item.
  return QDateTime::fromString(text.trimmed(), Qt::RFC2822Date).toLocalTime();
}

}  // namespace

// ---------------------------------------------------------------- rules

namespace NetStreamRules {

QString ConnectUrl(const QString& itemText) { return GetDisplayURL(itemText, false); }

bool IsPodcastItem(const QString& itemText) {
  return IsPodcastURL(itemText) || ConnectUrl(itemText).endsWith(QLatin1String(".xml"), Qt::CaseInsensitive);
}

QString IcyStreamTitle(const QByteArray& meta) {
  const QByteArray key = "StreamTitle=";
  const qsizetype at = meta.indexOf(key);
  if (at < 0) return {};
  // Assumes a quote follows the key: "StreamTitle='A;B';" gives start 13, and "';" then ends the
  // title at "A;B". A block ending right after the key has start > size and gives empty.
  const qsizetype start = at + key.size() + 1;  // past the opening quote
  if (start > meta.size()) return {};
  // The title ends at "';", so a ";" inside it stays; a block cut short
  // keeps what it has, without a closing quote.
  qsizetype end = meta.indexOf("';", start);
  if (end < 0) {
    // A block cut short, such as "StreamTitle='AB;", keeps "AB" once trailing ";" and "'" are
    // stripped.
    end = meta.size();
    while (end > start && (meta[end - 1] == ';' || meta[end - 1] == '\'')) --end;
  }
  const QByteArray raw = meta.mid(start, end - start);
  // Stateless, so hasError reports only this block. Invalid UTF-8 falls back to the code-page
  // conversion, then to Latin-1 when that gives nothing.
  QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
  const QString text = utf8.decode(raw);
  if (!utf8.hasError()) return text;
  return CodePageToUnicode(raw).value_or(QString::fromLatin1(raw));
}

QString OggTitle(const QStringList& tags) {
  QString title, artist;
  for (const QString& tag : tags) {
    // Later tags overwrite earlier ones, so the last title= and artist= win. For {"ARTIST=X",
    // "title=Y"} the result is "X - Y"; a blank artist gives the title alone, which may be empty.
    if (tag.startsWith(QLatin1String("title="), Qt::CaseInsensitive)) title = tag.mid(6);
    else if (tag.startsWith(QLatin1String("artist="), Qt::CaseInsensitive)) artist = tag.mid(7);
  }
  if (!artist.trimmed().isEmpty()) return artist + QStringLiteral(" - ") + title;
  return title;
}

QString StationName(const QList<QByteArray>& icyHeaders, const QList<QByteArray>& httpHeaders, bool podcast,
                    const QString& feedTitle) {
  // Any ICY header line makes the HTTP headers ignored. mid(9) and mid(16) drop the key and its
  // colon; the blanks after it go with the final trimmed().
  const QList<QByteArray>& lines = icyHeaders.isEmpty() ? httpHeaders : icyHeaders;
  QString name, description;
  for (const QByteArray& line : lines) {
    if (StartsWithCI(line, "icy-name:")) name = QString::fromUtf8(line.mid(9));
    else if (StartsWithCI(line, "icy-description:")) description = QString::fromUtf8(line.mid(16));
  }
  if (name.trimmed().isEmpty()) name = description;
  if (name.trimmed().isEmpty() && podcast) name = feedTitle;
  return name.trimmed();
}

bool IsShoutcastV2(const QList<QByteArray>& httpHeaders) {
  QByteArray rest;
  // Starts at 1 to skip the status line. Lines are lowered and joined, so "shoutcast" and "v2" may
  // come from different headers.
  for (qsizetype i = 1; i < httpHeaders.size(); ++i) rest += httpHeaders[i].toLower() + '\n';
  return rest.contains("shoutcast") && rest.contains("v2");
}

QString ArtworkUrl(const QString& streamUrl) {
  QString url = streamUrl;
  const qsizetype cut = url.indexOf(QLatin1String(" #"));
  // Anything from " #" on is not part of the address.
  if (cut >= 0) url.truncate(cut);
  const qsizetype pls = url.indexOf(QLatin1String("listen.pls"), 0, Qt::CaseInsensitive);
  // "listen.pls" (10 characters) is replaced in place and the rest of the address kept.
  if (pls >= 0) return url.replace(pls, 10, QStringLiteral("playingart"));
  if (url.isEmpty()) return {};
  const QChar last = url.back();
  if (last.isDigit() || last == u'/' || last == u'\\') {
    if (last != u'/' && last != u'\\') url += u'/';
    return url + QStringLiteral("playingart?sid=1");
  }
  return {};
}

int TitleDelayMs(int64_t decodePos, int64_t downloadPos, int netBufferMs) {
  const double download = downloadPos == 0 ? 1.0 : static_cast<double>(downloadPos);
  // decodePos 400, downloadPos 1000 and netBufferMs 5000 give 2000 ms. A downloadPos of 0 divides
  // by 1 instead.
  const double delay = std::trunc(static_cast<double>(decodePos) / download * netBufferMs);
  // Kept within 0..netBufferMs; a negative buffer clamps everything to 0.
  return static_cast<int>(std::clamp(delay, 0.0, static_cast<double>(std::max(0, netBufferMs))));
}

}  // namespace NetStreamRules

// ---------------------------------------------------------------- podcast

TPodcastEpisode ParsePodcastFeed(const QByteArray& xml, bool todayOnly, const QDate& today) {
  TPodcastEpisode result;
  QXmlStreamReader r(xml);
  // Entities of a DTD are never fetched; inline ones are limited by Qt.
  r.setNamespaceProcessing(false);
  // Only inside <item> do enclosure and pubDate count; a title outside any item becomes the feed
  // title, and only the first such title is kept.
  bool inItem = false;
  QString itemUrl, itemTitle, lastUrl, lastTitle, bestUrl, bestTitle;
  QDateTime itemDate, bestDate;
  while (!r.atEnd()) {
    const QXmlStreamReader::TokenType token = r.readNext();
    if (token == QXmlStreamReader::StartElement) {
      const QStringView name = r.qualifiedName();
      // Each new item clears the per-item fields, so no URL, title or date carries over from the
      // item before.
      if (name == u"item") {
        inItem = true;
        itemUrl.clear();
        itemTitle.clear();
        itemDate = QDateTime();
      } else if (name == u"enclosure" && inItem) {
        // A second enclosure in the same item replaces the first.
        itemUrl = r.attributes().value(QLatin1String("url")).toString().trimmed();
      } else if (name == u"pubDate" && inItem) {
        // An invalid date leaves the item out of the newest-episode choice, though it can still be
        // the last item.
        itemDate = ParseRfc822Date(r.readElementText(QXmlStreamReader::SkipChildElements));
      } else if (name == u"title") {
        // IncludeChildElements takes the text of markup nested in the title; the call reads
        // through the title's end element.
        const QString text = r.readElementText(QXmlStreamReader::IncludeChildElements).trimmed();
        if (inItem) itemTitle = text;
        else if (result.FeedTitle.isEmpty()) result.FeedTitle = text;
      }
    } else if (token == QXmlStreamReader::EndElement && r.qualifiedName() == u"item" && inItem) {
      // Judged at the item's end, so its title counts wherever it stands.
      inItem = false;
      // Remembered whatever its date or enclosure, for the fallback below.
      lastUrl = itemUrl;
      lastTitle = itemTitle;
      // An item must be dated, have an enclosure and be strictly newer than the best so far; on
      // equal dates the earlier one stays. With todayOnly its local date must also equal today.
      if (itemDate.isValid() && !itemUrl.isEmpty() && (!bestDate.isValid() || itemDate > bestDate) &&
          (!todayOnly || itemDate.date() == today)) {
        bestDate = itemDate;
        bestUrl = itemUrl;
        bestTitle = itemTitle;
      }
    }
  }
  if (bestDate.isValid()) {
    result.Url = bestUrl;
    result.Title = bestTitle;
  } else if (!todayOnly) {
    result.Url = lastUrl;
    result.Title = lastTitle;
  }
  return result;
}

TPodcastEpisode ResolvePodcastFeed(const QString& feedUrl, bool todayOnly) {
  QString url = feedUrl.trimmed();
  // Drops the trailing " podcast" (8 characters with its blank); blanks before it go with the trim
  // below.
  if (url.endsWith(QLatin1String(" podcast"), Qt::CaseInsensitive)) url.chop(8);
  QByteArray body;
  try {
    std::unique_ptr<THttpClient> http = NewHttpClient();
    http->ConnectTimeoutMs = kFeedTimeoutMs;
    http->ReadTimeoutMs = kFeedTimeoutMs;
    http->MaxContentBytes = kMaxFeedBytes;
    http->CaBundleFile = TNetworkStream::CaBundleFile();
    body = http->Get(url.trimmed()).Body;
  } catch (const EHttpError&) {
    // A feed that cannot be had leaves the stream with nothing to play.
  }
  // A failed fetch leaves body empty, which parses to an empty episode.
  return ParsePodcastFeed(body, todayOnly);
}

// ---------------------------------------------------------------- connect thread

struct TNetworkStream::TInternalMsg {
  // Picks the HandleInternal case; each field is used only by the wParams noted beside it.
  int WParam = 0;
  int Code = 0;                         // wParam 1
  QString Text;                         // wParams 0, 2, 5, 7
  std::unique_ptr<TNetSource> Source;   // wParam 4
};

/// Connects one stream; see the stream's description for the steps. Its
/// inputs are constant after construction; results travel by message.
class TConnectThrd final : public THxThread {
public:
  TConnectThrd(TNetworkStream* owner, std::weak_ptr<int> alive)
      : THxThread(true, QStringLiteral("NSConnect")), FOwner(owner), FAlive(std::move(alive)) {}
  // The thread is stopped and waited for before its members go.
  ~TConnectThrd() override { TerminateAndWait(); }

  // Set by StreamCreate before Start and only read by Execute, apart from the podcast titles it
  // writes.
  QString FUrl;
  int FAttempts = 1;
  int FAttemptTimeout = 0;  // ms
  uint32_t FFlags = 0;
  THSound FMixer = 0;
  int FReadTimeout = 0;     // ms
  int FBufferMs = 0;
  bool Podcast = false;
  QString PodcastTitle;
  QString FeedTitle;

protected:
  void Execute() override;
  void TerminatedSet() override {
    // Cancels any transfer under way, since the same TNetCancel is handed to the source, and wakes
    // SleepMs so a retry pause or buffering poll ends at once.
    FCancel->Cancel();
    // Notifying under the lock means a sleeper between its predicate check and its wait cannot
    // miss the wake-up.
    std::lock_guard l(FSleepLock);
    FSleep.notify_all();
  }

private:
  /// The message to the stream's window, run on the main thread; nothing
  /// once the stream is gone.
  void Send(TNetworkStream::TInternalMsg m) {
    // No message is handed over once termination has been asked for.
    if (Terminated()) return;
    // Shared, so the lambda stays copyable while the message holds a move-only source.
    auto msg = std::make_shared<TNetworkStream::TInternalMsg>(std::move(m));
    TNetworkStream* owner = FOwner;
    std::weak_ptr<int> alive = FAlive;
    try {
      Synchronize([owner, alive, msg] {
        if (!alive.expired()) owner->HandleInternal(*msg);
      });
    } catch (...) {
      // The stream's handler reports its own faults; the thread goes on.
    }
  }
  void SendText(int wParam, const QString& text) {
    TNetworkStream::TInternalMsg m;
    m.WParam = wParam;
    m.Text = text;
    Send(std::move(m));
  }
  void SleepMs(int ms) {
    std::unique_lock l(FSleepLock);
    // Returns early on termination; a negative ms waits 0.
    FSleep.wait_for(l, std::chrono::milliseconds(std::max(0, ms)), [this] { return Terminated(); });
  }

  TNetworkStream* FOwner;
  std::weak_ptr<int> FAlive;
  std::shared_ptr<TNetCancel> FCancel = std::make_shared<TNetCancel>();
  std::mutex FSleepLock;
  std::condition_variable FSleep;
};

void TConnectThrd::Execute() {
  // 1. The address.
  QString url = NetStreamRules::ConnectUrl(FUrl);
  // 2. A podcast plays its newest episode.
  if (Podcast) {
    // false: the newest dated episode of any day, else the feed's last item.
    const TPodcastEpisode episode = ResolvePodcastFeed(url, false);
    if (Terminated()) return;
    url = episode.Url;
    PodcastTitle = episode.Title;
    FeedTitle = episode.FeedTitle;
    // wParam 7 marks the stream as a podcast and gives it the episode title before connecting.
    SendText(7, episode.Title);
  }
  if (Terminated()) return;

  // 3. Connect, up to FAttempts times.
  std::weak_ptr<int> alive = FAlive;
  TNetworkStream* owner = FOwner;
  TNetSourceParams p;
  p.Url = url;
  p.ReadTimeoutMs = FReadTimeout;
  p.BufferMs = FBufferMs;
  p.CaBundleFile = TNetworkStream::CaBundleFile();
  p.Flags = FFlags;
  p.FollowPlaylists = SoundGetNetConfig(snoPlaylist) != 0;
  p.Cancel = FCancel;
  // The transfer's status lines and metadata arrive on its own threads;
  // they are posted, so those threads never wait for the main thread.
  p.OnHeader = [owner, alive](const QString& text) {
    Queue([owner, alive, text] {
      if (alive.expired()) return;
      TNetworkStream::TInternalMsg m;
      m.WParam = 0;
      m.Text = text;
      owner->HandleInternal(m);
    });
  };
  // Each metadata change arrives as wParam 6, which re-reads the title once a source is set.
  p.OnMeta = [owner, alive] {
    Queue([owner, alive] {
      if (alive.expired()) return;
      TNetworkStream::TInternalMsg m;
      m.WParam = 6;
      owner->HandleInternal(m);
    });
  };
  std::unique_ptr<TNetSource> source;
  int32_t err = seOK;
  // At least one attempt. With FAttempts 3 it opens, pauses FAttemptTimeout, opens, pauses, opens;
  // the first success stops the loop.
  for (int attempt = 0; attempt < std::max(1, FAttempts) && !Terminated(); ++attempt) {
    if (attempt > 0) SleepMs(FAttemptTimeout);
    if (Terminated()) break;
    source = TNetSource::Open(p, err);
    if (source) break;
  }
  // A source opened by now is destroyed with this local on return.
  if (Terminated()) return;  // the source goes with the thread
  auto fail = [this](int code) {
    TNetworkStream::TInternalMsg m;
    m.WParam = 1;
    // seOK and seUnknown become kNoLibraryError, so a failure is never reported with a code that
    // means success or nothing.
    m.Code = code == seOK || code == seUnknown ? kNoLibraryError : code;
    Send(std::move(m));
  };
  if (!source) {
    fail(err);
    return;
  }

  // 4. Buffering.
  const auto start = std::chrono::steady_clock::now();
  // A read time-out of 0 (none) sets no limit either.
  const int readTimeout = SoundGetNetConfig(snoReadTimeoutMs);
  // Twice the read time-out: 10000 ms allows 20 s of buffering.
  const auto limit = std::chrono::milliseconds(2 * int64_t{readTimeout});
  for (;;) {
    if (Terminated()) return;
    if (!source->Connected()) break;  // the whole stream is in: nothing more to wait for
    const int64_t size = source->BufferSize();
    // Unread bytes as a share of the buffer: downloaded 950, decoded 0, size 1000 gives 95, which
    // ends the wait. A size of 0 reports 1 and keeps waiting.
    const int percent =
        size == 0 ? 1 : static_cast<int>((source->Downloaded() - source->Decoded()) * 100 / size);
    SendText(2, QStringLiteral("Buffering: %1%").arg(percent));
    if (percent > kBufferingDonePercent) break;
    if (readTimeout > 0 && std::chrono::steady_clock::now() - start > limit) {
      fail(seTimeout);
      return;
    }
    SleepMs(kBufferingPollMs);
  }
  if (Terminated()) return;

  // 5. Into the mixer.
  if (!SoundMixerStreamAddChannel(FMixer, source->Channel(), kSoundStreamAutoFree)) {
    fail(SoundErrorGetCode());
    return;
  }
  // 6. The station's name.
  SendText(5, NetStreamRules::StationName(source->IcyHeaders(), source->HttpHeaders(), Podcast, FeedTitle));
  // 7. The metadata callbacks were set up with the source (ICY blocks, Ogg comment sets).
  // 8. Connected.
  TNetworkStream::TInternalMsg m;
  m.WParam = 4;
  // Ownership of the source moves to the stream in HandleInternal's case 4.
  m.Source = std::move(source);
  Send(std::move(m));
}

// ---------------------------------------------------------------- stream

void TNetworkStream::SetCaBundleFile(const QString& file) {
  std::lock_guard l(gCaLock);
  gCaFile = file;
}

QString TNetworkStream::CaBundleFile() {
  std::lock_guard l(gCaLock);
  return gCaFile;
}

TNetworkStream::TNetworkStream(const QString& aUrl, int timeoutMs, int bufferMs, HWND notifyWnd, int streamId)
    : FUrl(aUrl), FStreamID(streamId), FNotifyWnd(notifyWnd), FIntWnd(std::make_unique<QObject>()) {
  // These settings are process-wide, not per stream; Execute reads snoPlaylist to decide whether
  // playlists are followed.
  SoundSetNetConfig(snoPlaylist, 1);
  SoundSetNetConfig(snoPrebuffer, 0);
  if (bufferMs != -1) SoundSetNetConfig(snoBufferMs, bufferMs);
  if (timeoutMs != -1) SoundSetNetConfig(snoReadTimeoutMs, timeoutMs);
  // A -1 is kept here; SetSongTitle and CheckStream then use the process-wide buffer setting.
  FNetBuffer = bufferMs;
}

TNetworkStream::~TNetworkStream() {
  OnError = nullptr;
  FNotifyWnd = 0;
  // Callbacks and the window are cleared first so nothing done below can reach the owner.
  FAlive.reset();    // calls still queued for the stream now do nothing
  FTimerID.reset();  // and a pending title notice is never sent
  FSource.reset();   // frees the channel, stops the transfer
  FChan = 0;
  // The connect thread is stopped in the background, so the destructor never waits on a blocked
  // connect.
  if (FThrd) TerminateThreadInBackground(FThrd, 0);
  FThrd = nullptr;
  FIntWnd.reset();
}

THSound TNetworkStream::StreamCreate(uint32_t flags, int attempts, THSound mixer, int attemptTimeoutMs) {
  // A mixer of 0 makes a new 96000 Hz stereo mixer with the caller's flags.
  if (mixer == 0) mixer = SoundMixerStreamCreate(96000, 2, flags);
  FMixer = mixer;
  FAttempts = attempts;
  FFlags = flags;
  FAttemptTimeout = attemptTimeoutMs;
  auto* t = new TConnectThrd(this, FAlive);
  t->FUrl = FUrl;
  t->FAttempts = attempts;
  t->FAttemptTimeout = attemptTimeoutMs;
  // Neither pre-scan nor speaker flags mean anything for a network stream.
  t->FFlags = flags & ~(kSoundStreamPrescan | 0x3f000000u);
  t->FMixer = mixer;
  // Read after the constructor may have set them, so the thread gets this stream's values.
  t->FReadTimeout = SoundGetNetConfig(snoReadTimeoutMs);
  t->FBufferMs = SoundGetNetConfig(snoBufferMs);
  t->Podcast = NetStreamRules::IsPodcastItem(FUrl);
  FThrd = t;
  FDisconnectedBufferTS = 0;
  t->Start();
  return mixer;
}

void TNetworkStream::HandleInternal(TInternalMsg& m) {
  switch (m.WParam) {
    // Both transfer status lines and buffering progress replace the status text.
    case 0:
    case 2:
      FStatus = m.Text;
      PostNotice(nsStatus);
      break;
    case 1:
      Fail(m.Code);
      break;
    case 4:
      FStatus.clear();
      FSource = std::move(m.Source);
      // A message without a source leaves FChan at 0, so CheckStream and ReadMetadata do nothing.
      FChan = FSource ? FSource->Channel() : 0;
      FDisconnectedBufferTS = 0;
      if (FNotifyWnd != 0) {
        PostNotice(nsConnected);
        std::weak_ptr<int> alive = FAlive;
        // Queued so the first title is read after this handler returns; the call has FIntWnd as
        // context, so it is dropped once the stream is gone.
        QMetaObject::invokeMethod(FIntWnd.get(), [this, alive] {
          if (!alive.expired()) ReadMetadata();
        }, Qt::QueuedConnection);
      }
      break;
    case 5:
      FStreamName = m.Text;
      break;
    case 6:
      // Metadata arriving before case 4 is ignored; the read queued by case 4 picks it up.
      if (FSource) ReadMetadata();  // before 4 the connected handler reads it
      break;
    case 7:
      FIsPodcast = true;
      FPodcastStreamTitle = m.Text;
      break;
    default:
      break;
  }
}

void TNetworkStream::PostNotice(int wParam) {
  // Posted, so the window handles it later; nothing without a window.
  if (FNotifyWnd != 0) PostMessage(FNotifyWnd, WM_NETSTREAM, wParam, FStreamID);
}

void TNetworkStream::Fail(int code) {
  FErrCode = code;
  const std::weak_ptr<int> alive = FAlive;
  // Sent, not posted: the window handles it before this returns and may free the stream, hence the
  // alive copy taken first.
  if (FNotifyWnd != 0) SendMessage(FNotifyWnd, WM_NETSTREAM, nsFailed, FStreamID);
  // The window may have freed the stream while it handled the notice.
  if (alive.expired()) return;
  if (OnError) {
    const auto handler = OnError;  // a handler that frees the stream frees OnError too
    handler(this);
  }
}

void TNetworkStream::ReadMetadata() {
  // No title is read until a source and channel are in place.
  if (!FSource || FChan == 0) return;
  QString title;
  const QByteArray icyMeta = FSource->IcyMeta();
  // A podcast keeps its episode title; otherwise ICY StreamTitle wins over Ogg comments.
  if (FIsPodcast) {
    title = FPodcastStreamTitle;
  } else if (!icyMeta.isEmpty()) {
    title = NetStreamRules::IcyStreamTitle(icyMeta);
  } else {
    title = NetStreamRules::OggTitle(SoundChannelGetTags(FChan, ttMeta));
  }
  const bool icy = FSource->MetaInt() > 0 || !FSource->IcyHeaders().isEmpty();
  // Each metadata read from a SHOUTcast 2 server starts a fresh picture download.
  if (icy && NetStreamRules::IsShoutcastV2(FSource->HttpHeaders())) {
    const QString art = NetStreamRules::ArtworkUrl(NetStreamRules::ConnectUrl(FUrl));
    if (!art.isEmpty()) FetchArtwork(art);
  }
  SetSongTitle(title);
}

void TNetworkStream::FetchArtwork(const QString& url) {
  std::weak_ptr<int> alive = FAlive;
  // The CA path is read on the main thread before the worker starts.
  const QString ca = CaBundleFile();
  THxThread* t = THxThread::CreateAnonymousThread(
      [this, alive, url, ca] {
        QByteArray picture;
        try {
          std::unique_ptr<THttpClient> http = NewHttpClient();
          http->RequireContentLength = true;
          http->MaxContentBytes = kMaxArtworkBytes;
          http->CaBundleFile = ca;
          picture = http->Get(url).Body;
        } catch (const EHttpError&) {
          // A failed download leaves any earlier picture in FArtwork.
          return;  // no picture: the stream plays on without one
        }
        // The picture is set on the main thread and dropped when the stream is gone.
        Queue([this, alive, picture] {
          if (!alive.expired()) FArtwork = picture;
        });
      },
      QStringLiteral("NSArtwork"));
  t->Start();
}

void TNetworkStream::SetSongTitle(const QString& title) {
  // The first title is announced at once; only changes after it are delayed.
  const bool hadTitle = !FSongTitle.isEmpty();
  FSongTitle = title;
  if (FNotifyWnd == 0) return;
  const int buffer = FNetBuffer >= 0 ? FNetBuffer : SoundGetNetConfig(snoBufferMs);
  // Without a source the delay is 0 and the notice goes out at once.
  const int delay = FSource ? NetStreamRules::TitleDelayMs(FSource->Decoded(), FSource->Downloaded(), buffer) : 0;
  // A pending notice is dropped, so quick changes announce only the latest title.
  FTimerID.reset();
  if (!hadTitle || FDisableTitleSync || delay <= 0) {
    PostNotice(nsTitle);
    return;
  }
  // The title changes when the listener hears the new song, not when its
  // metadata arrives ahead of the buffered audio.
  FTimerID = std::make_unique<QTimer>();
  FTimerID->setSingleShot(true);
  // FIntWnd as context ties the timer's call to the stream's lifetime.
  QObject::connect(FTimerID.get(), &QTimer::timeout, FIntWnd.get(), [this] { PostNotice(nsTitle); });
  FTimerID->start(delay);
}

bool TNetworkStream::CheckStream() {
  if (FChan == 0 || !FSource) return false;
  const int64_t t = TickMs();
  const int64_t st = FStallTimeout;
  const int64_t nb = FNetBuffer >= 0 ? FNetBuffer : SoundGetNetConfig(snoBufferMs);
  const bool empty = FSource->Buffered() == 0;
  // An empty buffer counts only while the buffer check is enabled; any non-empty reading restarts
  // the count.
  if (FBufferStateCheckEnabled && empty) {
    if (FBufferEmptyStartTS == 0) FBufferEmptyStartTS = t;
  } else {
    FBufferEmptyStartTS = 0;
  }
  // Each clock starts at the first bad reading: with st 10000, a buffer empty for over 10 s means
  // lost.
  if (FBufferEmptyStartTS != 0 && t - FBufferEmptyStartTS > st) return false;
  const TSoundActive active = SoundChannelIsActive(FChan);
  if (active == saStopped) return false;
  // A stalled channel gets the same allowance; any other state restarts the stall clock.
  if (active == saStalled) {
    if (FStrmStallTime == 0) FStrmStallTime = t;
  } else {
    FStrmStallTime = 0;
  }
  if (FStrmStallTime != 0 && t - FStrmStallTime > st) return false;
  if (FSource->Connected()) {
    FDisconnectedBufferTS = 0;
    return true;
  }
  if (FDisconnectedBufferTS == 0) FDisconnectedBufferTS = t;
  // Once disconnected, an empty buffer is lost at once; otherwise the buffered audio may play out.
  if (empty) return false;
  if (!FUseDisconnectTimeout) return true;
  // With nb 5000, buffered audio may play up to 10000 ms after the disconnect.
  return t - FDisconnectedBufferTS <= 2 * nb;
}

void InstallNetworkStreamFactory() {
  // Every URL-engine stream made after this call is a TNetworkStream built from the factory's
  // parameters.
  SetNetworkStreamFactory([](const TNetworkStreamParams& p) -> std::unique_ptr<INetworkStream> {
    return std::make_unique<TNetworkStream>(p.Url, p.TimeoutMs, p.BufferMs, p.Wnd, p.StreamId);
  });
}
