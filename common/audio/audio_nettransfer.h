#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

#include "platform/sound/sound_handles.h"

class TSoundNetBuffer;

/// Splits an ICY stream into its audio bytes and its metadata blocks: after
/// every metaInt audio bytes comes one length byte n and n x 16 bytes of
/// metadata ("StreamTitle='...';"). A block is at most 4080 bytes, so the
/// parser holds no more than that, whatever it is fed. One thread.
class TIcyParser {
public:
  using TAudioProc = std::function<bool(const char* data, int64_t size)>;  // false: stop
  using TMetaProc = std::function<void(const QByteArray& block)>;

  /// metaInt 0 (or less): the stream has no metadata, every byte is audio.
  TIcyParser(int64_t metaInt, TAudioProc onAudio, TMetaProc onMeta);

  /// Feeds the next bytes of the body. Audio goes to onAudio in runs,
  /// each complete non-empty metadata block (without its trailing NULs) to
  /// onMeta. Returns false when onAudio asked to stop.
  bool Feed(const char* data, int64_t size);
  int64_t MetaInt() const noexcept { return FMetaInt; }

private:
  enum TState { stAudio, stLength, stMeta };
  const int64_t FMetaInt;
  TAudioProc FOnAudio;
  TMetaProc FOnMeta;
  TState FState = stAudio;
  int64_t FAudioLeft = 0;   // audio bytes before the next length byte
  int FMetaLeft = 0;        // metadata bytes still to come
  QByteArray FBlock;        // the block being read (at most 4080 bytes)
};

/// The audio format an HTTP Content-Type names, as a demuxer name ("mp3",
/// "ogg", "aac", "flac"); empty when the type says nothing sure.
[[nodiscard]] QString DemuxerForContentType(const QByteArray& contentType);

/// The first http or https address of a .pls or .m3u playlist text; empty
/// when it holds none.
[[nodiscard]] QString FirstPlaylistUrl(const QByteArray& text);

/// How a network source connects.
struct TNetSourceParams {
  QString Url;               // http or https only (also after redirects)
  int ReadTimeoutMs = 10000; // connecting, and no byte moving for this long, ends the transfer
  int BufferMs = 5000;       // audio the buffer holds ahead of the decoder
  QString CaBundleFile;      // trusted authorities; empty = the system's (tests set one)
  uint32_t Flags = 0;        // channel creation flags (decode float)
  bool FollowPlaylists = true;  // a .pls or .m3u answer is read and its first address played
  /// Each response's status line as it arrives (the connect thread's notices).
  std::function<void(const QString& text)> OnHeader;
  /// A new ICY metadata block or Ogg comment set arrived. Runs on the
  /// source's threads and must only hand the news on.
  std::function<void()> OnMeta;
  /// Lets another thread stop the connection while Open waits.
  std::shared_ptr<class TNetCancel> Cancel;
};

/// One connected network stream: a libcurl transfer on its own thread
/// ("NSTransfer") with the shared HTTP client rules, the bounded buffer it
/// writes to, the ICY parser, and the sound layer's channel that decodes
/// from the buffer. Made by the connect thread, then owned by the network
/// stream on the main thread; the figures may be read from any thread.
///
/// Destroying it frees the channel and tells the transfer to stop; the
/// transfer's thread ends on its own a moment later and never waits for
/// anyone, so no thread waits for the network here.
class TNetSource {
public:
  ~TNetSource();
  TNetSource(const TNetSource&) = delete;
  TNetSource& operator=(const TNetSource&) = delete;

  /// Connects and opens the channel: waits for the response's headers and
  /// the format's header. Returns the source, or null with err set to the
  /// audio error code: seFileOpen (no connection, an HTTP error, too many
  /// redirects), seTimeout, seProtocol (not http or https, also after a
  /// redirect; a header of over 64 KiB), seSSL, 2101 (the certificate),
  /// seFileFormat / seCodec / seNoAudio (the content), seUnknown (cancelled).
  static std::unique_ptr<TNetSource> Open(const TNetSourceParams& params, int32_t& err);

  THSound Channel() const noexcept { return FChannel; }
  const QString& Url() const noexcept { return FUrl; }  // the address that answered
  /// Header lines of the final response, without line ends; the first is the status line.
  const QList<QByteArray>& HttpHeaders() const noexcept { return FHeaders; }
  /// The "icy-" lines among them.
  QList<QByteArray> IcyHeaders() const;
  int64_t MetaInt() const noexcept { return FMetaInt; }
  /// The last ICY metadata block; empty before the first.
  QByteArray IcyMeta() const;

  // The byte figures of the buffer.
  int64_t Downloaded() const;
  int64_t Decoded() const;    // bytes the demuxer has read
  int64_t Buffered() const;
  int64_t BufferSize() const;
  bool Connected() const;

  struct TShared;  // what the transfer thread shares with the source

private:
  TNetSource() = default;
  static std::unique_ptr<TNetSource> OpenOnce(const TNetSourceParams& params, bool followPlaylist, int32_t& err);
  std::shared_ptr<TShared> FShared;
  THSound FChannel = 0;
  QString FUrl;
  QList<QByteArray> FHeaders;
  int64_t FMetaInt = 0;
};

/// Stops a TNetSource::Open in progress from another thread (a connect
/// thread being terminated): every wait of the open ends at once.
class TNetCancel {
public:
  void Cancel();  // any thread
  bool Cancelled() const;

private:
  friend class TNetSource;
  /// The connection being made now; a cancelled one is stopped at once.
  void Attach(const std::shared_ptr<TNetSource::TShared>& shared);
  mutable std::mutex FLock;  // guards both fields
  bool FCancelled = false;
  std::weak_ptr<TNetSource::TShared> FCurrent;
};

/// Transfers and stream decoders still running in the process (their
/// threads end on their own after the source is gone). Waits up to
/// timeoutMs for none; for tests and shut-down, before static objects go.
bool WaitForNetTransfers(int timeoutMs);
