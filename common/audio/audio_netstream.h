#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <cstdint>
#include <memory>

#include "audio/audio_playback_engines.h"
#include "platform/winmsg/winmsg.h"

class TNetSource;
class TConnectThrd;

/// The notice a network stream sends its playing window: lParam is the
/// stream id, wParam one of TNSNotice.
constexpr uint32_t WM_NETSTREAM = 0x8082;
enum TNSNotice : int {
  nsStatus = 0,     // Status changed (posted)
  nsConnected = 1,  // connected and playing into the mixer (posted)
  nsTitle = 3,      // SongTitle changed, possibly delayed (posted)
  nsFailed = 4,     // failed, ErrCode holds the code (sent, then OnError fires)
};

/// The internet radio stream (HTTP or ICY, Ogg) or newest podcast episode
/// of a URL item, connected on a background thread ("NSConnect") and fed
/// into a mixer. Keeps the status text, station name, song title and cover
/// picture, and tells whether the connection is still alive. The URL engine
/// owns one and makes a new one to reconnect.
///
/// Main thread only. The connect thread reaches the stream only through
/// calls it hands to the main thread (Synchronize), which do nothing once
/// the stream is gone; the stream's other threads (transfer, decoder,
/// artwork) hand their news on the same way.
///
/// Only http and https are played, also after redirects and for podcast
/// enclosures; "mms:" and every other scheme fail with error 48. The URL is
/// shown and put into the channel info without its user name and password.
class TNetworkStream final : public INetworkStream {
public:
  /// aUrl is the item text. timeoutMs and bufferMs become the process-wide
  /// network read time-out and buffer unless -1; notifyWnd (0 = none)
  /// receives WM_NETSTREAM with streamId.
  TNetworkStream(const QString& aUrl, int timeoutMs, int bufferMs, HWND notifyWnd, int streamId);
  ~TNetworkStream() override;
  TNetworkStream(const TNetworkStream&) = delete;
  TNetworkStream& operator=(const TNetworkStream&) = delete;

  /// Starts connecting into mixer (0: a mixer of 96000 Hz, 2 channels and
  /// flags is made); returns the mixer.
  THSound StreamCreate(uint32_t flags, int attempts, THSound mixer, int attemptTimeoutMs) override;
  /// False when the stream must be considered lost; asked every 300 ms.
  [[nodiscard]] bool CheckStream() override;

  [[nodiscard]] QString Status() const override { return FStatus; }
  [[nodiscard]] QString SongTitle() const override { return FSongTitle; }
  [[nodiscard]] QString StreamName() const override { return FStreamName; }
  [[nodiscard]] int ErrCode() const override { return FErrCode; }
  [[nodiscard]] QByteArray Artwork() const override { return FArtwork; }
  void SetDisableTitleSync(bool value) override { FDisableTitleSync = value; }
  void SetBufferStateCheckEnabled(bool value) override { FBufferStateCheckEnabled = value; }
  void SetStallTimeout(int ms) override { FStallTimeout = ms; }
  void SetUseDisconnectTimeout(bool value) { FUseDisconnectTimeout = value; }
  [[nodiscard]] bool DisableTitleSync() const { return FDisableTitleSync; }
  [[nodiscard]] bool BufferStateCheckEnabled() const { return FBufferStateCheckEnabled; }
  [[nodiscard]] int StallTimeout() const { return FStallTimeout; }
  [[nodiscard]] bool UseDisconnectTimeout() const { return FUseDisconnectTimeout; }

  /// The connected channel (0 while connecting) and the mixer.
  [[nodiscard]] THSound Chan() const { return FChan; }
  [[nodiscard]] THSound Mixer() const { return FMixer; }
  [[nodiscard]] bool IsPodcast() const { return FIsPodcast; }

  /// The certificate authorities streams, feeds and pictures are checked
  /// against (a PEM file); empty = the system's store. Tests set their own.
  static void SetCaBundleFile(const QString& file);
  [[nodiscard]] static QString CaBundleFile();

  /// One message of the connect thread (the stream's internal window).
  struct TInternalMsg;

private:
  friend class TConnectThrd;
  void HandleInternal(TInternalMsg& m);
  void Fail(int code);
  void ReadMetadata();
  void SetSongTitle(const QString& title);
  void PostNotice(int wParam);
  void FetchArtwork(const QString& url);

  // Fields in the order of the stream's description.
  THSound FChan = 0;
  QString FUrl;
  int FStreamID = 0;
  HWND FNotifyWnd = 0;
  TConnectThrd* FThrd = nullptr;   // handed to the background terminator on destroy
  int FAttempts = 0;
  int FAttemptTimeout = 0;         // ms
  uint32_t FFlags = 0;
  QString FStatus;
  std::unique_ptr<QObject> FIntWnd;  // context of the stream's own posted calls
  int FErrCode = 0;
  THSound FMixer = 0;
  QString FStreamName;
  QString FSongTitle;
  QByteArray FArtwork;
  int64_t FBufferEmptyStartTS = 0;   // ms ticks, 0 = not running
  int64_t FStrmStallTime = 0;
  int64_t FDisconnectedBufferTS = 0;
  bool FIsPodcast = false;
  QString FPodcastStreamTitle;
  std::unique_ptr<QTimer> FTimerID;  // the pending title notice; gone with the stream
  bool FDisableTitleSync = false;
  bool FBufferStateCheckEnabled = false;
  int FStallTimeout = 10000;         // ms
  int FNetBuffer = 5000;             // ms
  bool FUseDisconnectTimeout = false;

  std::unique_ptr<TNetSource> FSource;  // the connection once FChan is set
  QString FPodcastFeedTitle;
  std::shared_ptr<int> FAlive = std::make_shared<int>(0);  // expires with the stream
};

/// The rules of a network stream that need no connection.
namespace NetStreamRules {
/// The address to connect of an item text: without its last word when it has a blank.
QString ConnectUrl(const QString& itemText);
/// The item names a podcast feed: "podcast" is its next-to-last word, or
/// the address ends with ".xml" (any case).
bool IsPodcastItem(const QString& itemText);
/// The song title of an ICY metadata block: the text of StreamTitle,
/// whole even when it holds ";" (it ends at "';"); UTF-8, or 8-bit text
/// (Windows-1252) when it is not valid UTF-8. Empty without StreamTitle.
QString IcyStreamTitle(const QByteArray& meta);
/// "artist - title" from Ogg comments ("key=value"), the title alone without an artist.
QString OggTitle(const QStringList& tags);
/// The station name from the ICY headers (or the HTTP headers without
/// them); the description, else feedTitle for a podcast, when it names none.
QString StationName(const QList<QByteArray>& icyHeaders, const QList<QByteArray>& httpHeaders, bool podcast,
                    const QString& feedTitle);
/// The server is a SHOUTcast 2 (its headers after the first line say
/// "shoutcast" and "v2").
bool IsShoutcastV2(const QList<QByteArray>& httpHeaders);
/// Where a SHOUTcast 2 server keeps the picture of streamUrl; empty when
/// the address gives none.
QString ArtworkUrl(const QString& streamUrl);
/// The title notice's delay in ms.
int TitleDelayMs(int64_t decodePos, int64_t downloadPos, int netBufferMs);
}  // namespace NetStreamRules

/// The episode a podcast feed offers.
struct TPodcastEpisode {
  QString Url;        // the enclosure; empty when the feed has none
  QString Title;      // the episode's title
  QString FeedTitle;  // the feed's title
};
/// Picks the newest episode with an enclosure of a feed (an RSS text);
/// with todayOnly only one published today (local time); without any, and
/// without todayOnly, the last item. The XML is read without a DTD's
/// external entities; a malformed text gives what was read before the fault.
[[nodiscard]] TPodcastEpisode ParsePodcastFeed(const QByteArray& xml, bool todayOnly, const QDate& today = QDate::currentDate());
/// Fetches the feed (15000 ms time-outs, at most 20971520 bytes) and picks
/// its episode; a network error or an oversized feed gives an empty one.
/// Blocking: a worker thread's call.
[[nodiscard]] TPodcastEpisode ResolvePodcastFeed(const QString& feedUrl, bool todayOnly);

/// Makes TNetworkStream the URL engine's network stream.
void InstallNetworkStreamFactory();
