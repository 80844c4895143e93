/*
 * Streams internet radio over HTTP or HTTPS with libcurl, one detached thread per connection, and
 * writes the audio into a bounded sound-layer buffer that a decoding channel reads.
 * TNetSource::Open starts the transfer, then blocks on the shared TShared record until the header
 * callback reports a 2xx answer, a failure or a finished playlist. A .pls or .m3u answer is read
 * whole, and its first address is opened once more. On the transfer thread, the libcurl callbacks
 * pass the body through TIcyParser into buffer writes and metadata blocks, and the progress
 * callback ends the transfer on a stop or a read time-out. TNetCancel lets another thread stop an
 * Open in progress, and a process-wide counter lets WaitForNetTransfers wait for every transfer
 * thread to end.
 */
#include "audio/audio_nettransfer.h"

#include <curl/curl.h>
#include <openssl/crypto.h>
#include <pthread.h>

#include <QUrl>
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <thread>

#include "audio/kv_http.h"
#include "foundation/kv_itemkinds.h"
#include "platform/sound/sound_config.h"
#include "platform/sound/sound_netstream.h"
#include "platform/sound/sound_stream.h"

namespace {

using TClock = std::chrono::steady_clock;

constexpr int64_t kMaxHeaderBytes = 64 * 1024;    // headers of one request, redirects included
constexpr int64_t kMaxPlaylistBytes = 64 * 1024;  // a .pls or .m3u answer
constexpr int64_t kBytesPerMsAtMost = 48;         // 384 kbit/s: the buffer's capacity per ms asked
// The default BufferMs of 5000 gives 5000 x 48 = 240000 bytes. A BufferMs of 0 or less gets this
// 64 KiB floor, and anything above about 349525 ms is held at the 16 MiB cap below.
constexpr int64_t kMinBufferBytes = 64 * 1024;
constexpr int64_t kMaxBufferBytes = 16 * 1024 * 1024;
// A longer redirect chain makes libcurl fail, and ErrorOf reports that as seFileOpen.
constexpr int kMaxRedirects = 10;

// Raised just before each transfer thread starts and lowered as its last step, both under
// gTransfersLock, so WaitForNetTransfers cannot miss the final decrement.
std::atomic<int> gRunningTransfers{0};
std::mutex gTransfersLock;
std::condition_variable gTransfersDone;

bool IsWebUrl(const QUrl& url) {
  const QString scheme = url.scheme().toLower();
  return url.isValid() && (scheme == QLatin1String("http") || scheme == QLatin1String("https"));
}

// Returns the trimmed value of the first line whose name before the first colon matches, ignoring
// case. A status line has no such name, and an absent header gives an empty array, which callers
// read as 0 or as no hint.
QByteArray HeaderValue(const QList<QByteArray>& headers, const QByteArray& name) {
  for (const QByteArray& line : headers) {
    const qsizetype colon = line.indexOf(':');
    if (colon > 0 && line.left(colon).trimmed().compare(name, Qt::CaseInsensitive) == 0)
      return line.mid(colon + 1).trimmed();
  }
  return {};
}

// A playlist content type decides first. After that, any type DemuxerForContentType knows means
// audio, and only an unknown or missing type lets a .pls or .m3u path make it a playlist.
bool IsPlaylistAnswer(const QByteArray& contentType, const QUrl& url) {
  const QByteArray type = contentType.toLower();
  if (type.contains("scpls") || type.contains("x-mpegurl") || type.contains("pls+xml") ||
      type.contains("audio/mpegurl"))
    return true;
  // A playlist's name with audio in it is audio: the server knows better.
  if (!DemuxerForContentType(contentType).isEmpty()) return false;
  const QString path = url.path().toLower();
  return path.endsWith(QLatin1String(".pls")) || path.endsWith(QLatin1String(".m3u"));
}

}  // namespace

// ---------------------------------------------------------------- ICY

TIcyParser::TIcyParser(int64_t metaInt, TAudioProc onAudio, TMetaProc onMeta)
    : FMetaInt(std::max<int64_t>(0, metaInt)), FOnAudio(std::move(onAudio)), FOnMeta(std::move(onMeta)),
      FAudioLeft(FMetaInt) {}

// The three states carry over between calls, so a length byte or a metadata block may be split
// across any number of feeds. With metaInt 8192, the first 8192 bytes go to onAudio; the next
// byte, say 2, announces 2 x 16 = 32 metadata bytes; then the 8192-byte count starts again.
bool TIcyParser::Feed(const char* data, int64_t size) {
  if (FMetaInt == 0) return size <= 0 || FOnAudio(data, size);
  while (size > 0) {
    switch (FState) {
      case stAudio: {
        // n is never 0 here. FAudioLeft is positive whenever this state is entered, because
        // stLength resets it to FMetaInt.
        const int64_t n = std::min(size, FAudioLeft);
        if (!FOnAudio(data, n)) return false;
        data += n;
        size -= n;
        FAudioLeft -= n;
        if (FAudioLeft == 0) FState = stLength;
        break;
      }
      case stLength: {
        // The byte counts 16-byte units, so 0..255 gives 0..4080 bytes. A 0 means no block this
        // time, and audio resumes at once with a fresh count.
        FMetaLeft = static_cast<uint8_t>(*data) * 16;
        ++data;
        --size;
        FBlock.clear();
        FState = FMetaLeft > 0 ? stMeta : stAudio;
        FAudioLeft = FMetaInt;
        break;
      }
      case stMeta: {
        const int n = static_cast<int>(std::min<int64_t>(size, FMetaLeft));
        FBlock.append(data, n);
        data += n;
        size -= n;
        FMetaLeft -= n;
        if (FMetaLeft == 0) {
          while (FBlock.endsWith('\0')) FBlock.chop(1);
          if (!FBlock.isEmpty() && FOnMeta) FOnMeta(FBlock);
          FState = stAudio;
        }
        break;
      }
    }
  }
  return true;
}

// Only the media type before any ';' counts, compared in lower case, so "Audio/MPEG; charset=x"
// gives "mp3".
QString DemuxerForContentType(const QByteArray& contentType) {
  const QByteArray t = contentType.toLower().split(';').value(0).trimmed();
  if (t == "audio/mpeg" || t == "audio/mp3" || t == "audio/mpeg3") return QStringLiteral("mp3");
  if (t == "audio/ogg" || t == "application/ogg" || t == "audio/vorbis" || t == "audio/opus")
    return QStringLiteral("ogg");
  if (t == "audio/aac" || t == "audio/aacp" || t == "audio/x-aac") return QStringLiteral("aac");
  if (t == "audio/flac" || t == "audio/x-flac") return QStringLiteral("flac");
  return {};
}

// Returns the first line that parses as an http or https URL. Section headers, count lines and
// titles fall through because they are no web URL, and lines starting with '#' are skipped
// outright.
QString FirstPlaylistUrl(const QByteArray& text) {
  for (QByteArray line : text.split('\n')) {
    // Trimming also removes the '\r' of CRLF line ends, since the split is on '\n' only.
    line = line.trimmed();
    if (line.isEmpty() || line.startsWith('#')) continue;
    // .pls: "File1=http://..."
    if (line.toLower().startsWith("file")) {
      const qsizetype eq = line.indexOf('=');
      if (eq > 0) line = line.mid(eq + 1).trimmed();
    }
    const QUrl url(QString::fromUtf8(line));
    if (IsWebUrl(url)) return url.toString();
  }
  return {};
}

// ---------------------------------------------------------------- transfer

struct TNetSource::TShared {
  // Phase leaves phConnecting once, through SetPhase, and Open waits for any other value. phReady
  // means a non-playlist 2xx body has started; phPlaylistDone means a playlist body was read to
  // its end.
  enum TPhase { phConnecting, phReady, phPlaylistDone, phFailed };

  // Const once the transfer runs.
  std::shared_ptr<TSoundNetBuffer> Buffer;
  std::function<void(const QString&)> OnHeader;
  std::function<void()> OnMeta;
  int ReadTimeoutMs = 0;
  bool FollowPlaylist = false;

  // Set by Stop from any thread and read without the lock by the callbacks, which end the transfer
  // on their next call.
  std::atomic<bool> Abort{false};

  // Lock guards what follows and pairs with Changed.
  std::mutex Lock;
  std::condition_variable Changed;
  TPhase Phase = phConnecting;
  int32_t Error = seOK;
  QList<QByteArray> Headers;   // of the final response
  QString EffectiveUrl;
  bool Playlist = false;
  QByteArray PlaylistBody;
  QByteArray LastMeta;

  // The transfer thread's own.
  int64_t HeaderBytes = 0;
  int Status = 0;
  QList<QByteArray> Pending;   // headers of the response being received
  std::unique_ptr<TIcyParser> Icy;
  bool Started = false;        // the body of the final response is flowing
  bool PrereqDone = false;
  // Holds the first failure a callback found. ErrorOf prefers it to libcurl's code, which is then
  // only the write error caused by returning 0.
  int32_t HeaderFail = seOK;
  bool TimedOut = false;
  TClock::time_point LastActivity;
  curl_off_t LastDown = 0;

  // Notifying under Lock keeps an Open that has just tested its predicate, and is about to sleep,
  // from missing the wake-up.
  void Stop() {
    Abort = true;
    Buffer->Abort();
    std::lock_guard l(Lock);
    Changed.notify_all();
  }
  void SetPhase(TPhase phase, int32_t error = seOK) {
    std::lock_guard l(Lock);
    // Only the first call counts. A stream that has reached phReady and fails later keeps its
    // phase, and its end reaches the reader only through the buffer's finish code.
    if (Phase != phConnecting) return;
    Phase = phase;
    Error = error;
    Changed.notify_all();
  }
};

namespace {

using TShared = TNetSource::TShared;

// libcurl calls this once per header line of every response, redirects and 1xx included, with the
// line end attached. Returning anything but n aborts the transfer.
size_t OnHeader(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<TShared*>(user);
  const size_t n = size * count;
  t->LastActivity = TClock::now();
  t->HeaderBytes += static_cast<int64_t>(n);
  if (t->HeaderBytes > kMaxHeaderBytes) {
    t->HeaderFail = seProtocol;  // a header without end
    return 0;
  }
  QByteArray line(data, static_cast<qsizetype>(n));
  while (line.endsWith('\n') || line.endsWith('\r')) line.chop(1);
  // A status line starts a new response: earlier lines are dropped, and the status comes from the
  // second word. "ICY 200 OK" gives 200, "HTTP/1.1 302 Found" gives 302, and a line without a
  // second word gives 0.
  if (line.startsWith("HTTP/") || line.startsWith("ICY ")) {
    t->Pending.clear();
    t->Pending << line;
    const QList<QByteArray> parts = line.split(' ');
    t->Status = parts.size() > 1 ? parts[1].toInt() : 0;
    if (t->OnHeader) t->OnHeader(QString::fromLatin1(line));
    return n;
  }
  if (!line.isEmpty()) {
    t->Pending << line;
    return n;
  }
  // The end of one response's headers.
  if (t->Status >= 100 && t->Status < 200) return n;
  if (t->Status >= 300 && t->Status < 400 && !HeaderValue(t->Pending, "location").isEmpty()) return n;  // followed
  // Any other non-2xx status, or one that never parsed, fails as seFileOpen before any body is
  // accepted.
  if (t->Status < 200 || t->Status >= 300) {
    t->HeaderFail = seFileOpen;
    return 0;
  }
  bool ok = false;
  // A missing or non-numeric icy-metaint gives 0, which makes the parser pass the whole body
  // through as audio.
  const int64_t metaInt = HeaderValue(t->Pending, "icy-metaint").toLongLong(&ok);
  // The audio callback owns a reference to the buffer. The metadata callback keeps the raw record,
  // which RunTransfer's own reference keeps alive while curl runs.
  std::shared_ptr<TSoundNetBuffer> buffer = t->Buffer;
  t->Icy = std::make_unique<TIcyParser>(
      ok ? metaInt : 0,
      [buffer](const char* d, int64_t s) { return buffer->Write(d, s); },
      [t](const QByteArray& block) {
        {
          std::lock_guard l(t->Lock);
          t->LastMeta = block;
        }
        if (t->OnMeta) t->OnMeta();
      });
  const QByteArray type = HeaderValue(t->Pending, "content-type");
  {
    std::lock_guard l(t->Lock);
    t->Headers = t->Pending;
    t->Playlist = t->FollowPlaylist && IsPlaylistAnswer(type, QUrl(t->EffectiveUrl));
  }
  t->Started = true;
  // A playlist keeps Open waiting until its whole body is in and RunTransfer reports
  // phPlaylistDone.
  if (!t->Playlist) t->SetPhase(TShared::phReady);
  return n;
}

size_t OnWrite(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<TShared*>(user);
  const size_t n = size * count;
  if (t->Abort) return 0;
  if (t->Playlist) {
    std::lock_guard l(t->Lock);
    // A playlist body is collected whole, up to 64 KiB; a longer one fails as seFileFormat instead
    // of growing without end.
    if (t->PlaylistBody.size() + static_cast<int64_t>(n) > kMaxPlaylistBytes) {
      t->HeaderFail = seFileFormat;
      return 0;
    }
    t->PlaylistBody.append(data, static_cast<qsizetype>(n));
    return n;
  }
  // Returns 0 when no 2xx header created a parser, and passes on a false from the buffer's Write.
  if (!t->Icy || !t->Icy->Feed(data, static_cast<int64_t>(n))) return 0;
  // Time spent waiting for room in the buffer is no silence of the server.
  t->LastActivity = TClock::now();
  return n;
}

// libcurl calls this once a connection is ready, before the request goes out. From here on the
// read time-out applies; before, only the connect time-out does.
int OnPrereq(void* user, char*, char*, int, int) {
  auto* t = static_cast<TShared*>(user);
  t->PrereqDone = true;
  t->LastActivity = TClock::now();
  return CURL_PREREQFUNC_OK;
}

// Runs at least once a second: ends a transfer told to stop, and one on
// which nothing has moved for the read time-out.
int OnProgress(void* user, curl_off_t, curl_off_t dlNow, curl_off_t, curl_off_t) {
  auto* t = static_cast<TShared*>(user);
  // A non-zero return aborts the transfer, and RunTransfer then reports seUnknown because Abort is
  // set.
  if (t->Abort) return 1;
  const TClock::time_point now = TClock::now();
  if (dlNow != t->LastDown) {
    t->LastDown = dlNow;
    t->LastActivity = now;
  }
  // With ReadTimeoutMs 10000, ten seconds without a new byte or buffer write ends the transfer,
  // and TimedOut makes ErrorOf report seTimeout.
  if (t->PrereqDone && t->ReadTimeoutMs > 0 && now - t->LastActivity > std::chrono::milliseconds(t->ReadTimeoutMs)) {
    t->TimedOut = true;
    return 1;
  }
  return 0;
}

// A callback's own failure wins, then a time-out of either kind. Any libcurl code not listed, a
// failed init included, becomes seFileOpen.
int32_t ErrorOf(CURLcode rc, const TShared& t) {
  if (t.HeaderFail != seOK) return t.HeaderFail;
  if (t.TimedOut || rc == CURLE_OPERATION_TIMEDOUT) return seTimeout;
  switch (rc) {
    case CURLE_OK: return seOK;
    case CURLE_UNSUPPORTED_PROTOCOL: return seProtocol;
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR: return kHttpCertificateError;
    case CURLE_SSL_CONNECT_ERROR: return seSSL;
    default: return seFileOpen;
  }
}

// Runs one libcurl easy handle and blocks in curl_easy_perform until the stream ends, fails or is
// stopped. Its own reference to the record keeps the raw pointer given to every callback valid,
// even after the source is gone.
void RunTransfer(std::shared_ptr<TShared> t, QByteArray url, bool mayRedirect, QString caFile, int connectMs) {
  pthread_setname_np(pthread_self(), "NSTransfer");
  CURL* c = curl_easy_init();
  CURLcode rc = CURLE_FAILED_INIT;
  if (c) {
    THttpClient rules;
    rules.ConnectTimeoutMs = connectMs;
    rules.CaBundleFile = caFile;
    const QByteArray agent = NetworkUserAgent();
    if (!agent.isEmpty()) rules.UserAgent = agent;
    ApplyHttpTransportRules(c, rules);
    // A URL with a password follows no redirect: the password would go along.
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, mayRedirect ? 1L : 0L);
    curl_easy_setopt(c, CURLOPT_MAXREDIRS, static_cast<long>(kMaxRedirects));
    curl_easy_setopt(c, CURLOPT_HTTPAUTH, static_cast<long>(CURLAUTH_BASIC | CURLAUTH_DIGEST));
    // Asks the server to interleave metadata; the answer's icy-metaint gives their spacing to the
    // parser.
    curl_slist* headers = curl_slist_append(nullptr, "Icy-MetaData: 1");
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers);
    // SHOUTcast servers answer with this status line in place of HTTP's.
    curl_slist* aliases = curl_slist_append(nullptr, "ICY 200 OK");
    curl_easy_setopt(c, CURLOPT_HTTP200ALIASES, aliases);
    curl_easy_setopt(c, CURLOPT_URL, url.constData());
    curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, &OnHeader);
    curl_easy_setopt(c, CURLOPT_HEADERDATA, t.get());
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &OnWrite);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, t.get());
    curl_easy_setopt(c, CURLOPT_PREREQFUNCTION, &OnPrereq);
    curl_easy_setopt(c, CURLOPT_PREREQDATA, t.get());
    curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, &OnProgress);
    curl_easy_setopt(c, CURLOPT_XFERINFODATA, t.get());
    // libcurl leaves progress callbacks off by default; without this, OnProgress never runs, so
    // neither a stop nor the read time-out takes effect.
    curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
    t->LastActivity = TClock::now();
    rc = curl_easy_perform(c);
    char* effective = nullptr;
    if (curl_easy_getinfo(c, CURLINFO_EFFECTIVE_URL, &effective) == CURLE_OK && effective) {
      std::lock_guard l(t->Lock);
      t->EffectiveUrl = QString::fromUtf8(effective);
    }
    curl_easy_cleanup(c);
    // The lists are freed only after the handle, because libcurl refers to them until cleanup.
    curl_slist_free_all(headers);
    curl_slist_free_all(aliases);
  }
  // A stopped transfer reports seUnknown, whatever libcurl returned; Open uses that code for a
  // cancel.
  const int32_t code = t->Abort ? seUnknown : ErrorOf(rc, *t);
  // The write callback may have stopped on an endless playlist; its code counts then.
  if (t->Playlist && code == seOK) t->SetPhase(TShared::phPlaylistDone);
  else t->SetPhase(TShared::phFailed, code == seOK ? seFileOpen : code);
  // The reader learns how the stream ended from the buffer, even when Phase was already settled
  // and the SetPhase call above changed nothing.
  t->Buffer->Finish(code);
  t.reset();
  // The TLS library frees a thread's state only when the thread ends, which
  // for a detached thread may come after the process's exit has already
  // torn the library down; free it before a waiter at shut-down may go on.
  OPENSSL_thread_stop();
  // The thread's copies of its arguments go after this returns, past the
  // notice below: let go of what they share with callers first.
  url = QByteArray();
  caFile = QString();
  // Notified under the lock: a waiter at shut-down may go on at once.
  std::lock_guard l(gTransfersLock);
  --gRunningTransfers;
  gTransfersDone.notify_all();
}

}  // namespace

// ---------------------------------------------------------------- cancel

void TNetCancel::Cancel() {
  // The weak pointer is taken under FLock, but Stop runs outside it, so Stop's own locking never
  // nests inside FLock.
  std::shared_ptr<TShared> current;
  {
    std::lock_guard l(FLock);
    FCancelled = true;
    current = FCurrent.lock();
  }
  if (current) current->Stop();
}

bool TNetCancel::Cancelled() const {
  std::lock_guard l(FLock);
  return FCancelled;
}

// Attach and Cancel both work under FLock, so whichever runs second acts. A Cancel before Attach
// is caught here, and a Cancel after it finds FCurrent. The weak reference does not extend the
// transfer's life.
void TNetCancel::Attach(const std::shared_ptr<TShared>& shared) {
  bool cancelled;
  {
    std::lock_guard l(FLock);
    FCurrent = shared;
    cancelled = FCancelled;
  }
  if (cancelled && shared) shared->Stop();
}

// ---------------------------------------------------------------- source

TNetSource::~TNetSource() {
  // The channel reading the buffer goes first, then the transfer is told to stop; nothing here
  // waits for the thread.
  if (FChannel) (void)SoundChannelFree(FChannel);
  if (FShared) FShared->Stop();
}

std::unique_ptr<TNetSource> TNetSource::Open(const TNetSourceParams& params, int32_t& err) {
  return OpenOnce(params, params.FollowPlaylists, err);
}

std::unique_ptr<TNetSource> TNetSource::OpenOnce(const TNetSourceParams& params, bool followPlaylist, int32_t& err) {
  const QUrl url(params.Url.trimmed());
  if (!IsWebUrl(url)) {
    err = seProtocol;
    return nullptr;
  }
  auto t = std::make_shared<TShared>();
  const int64_t capacity =
      std::clamp<int64_t>(int64_t{std::max(params.BufferMs, 0)} * kBytesPerMsAtMost, kMinBufferBytes, kMaxBufferBytes);
  t->Buffer = std::make_shared<TSoundNetBuffer>(capacity);
  t->OnHeader = params.OnHeader;
  t->OnMeta = params.OnMeta;
  t->ReadTimeoutMs = params.ReadTimeoutMs;
  t->FollowPlaylist = followPlaylist;
  t->EffectiveUrl = url.toString();
  // Attached before the thread starts, so a cancel requested earlier sets Abort before the
  // transfer can connect.
  if (params.Cancel) params.Cancel->Attach(t);

  std::unique_ptr<TNetSource> source(new TNetSource);
  source->FShared = t;  // from here on the source's end stops the transfer
  {
    std::lock_guard l(gTransfersLock);
    // Counted before the thread exists, so WaitForNetTransfers cannot see zero while a transfer is
    // starting.
    ++gRunningTransfers;
  }
  const int connectMs = params.ReadTimeoutMs > 0 ? params.ReadTimeoutMs : kHttpConnectTimeoutMs;
  // The thread gets its own copies of the URL and the CA file. Redirects are allowed only when the
  // URL carries no password, and the detached thread is tracked only through gRunningTransfers.
  std::thread(&RunTransfer, t, url.toEncoded(), url.password().isEmpty(), params.CaBundleFile, connectMs).detach();

  TShared::TPhase phase;
  {
    std::unique_lock l(t->Lock);
    // Headers and EffectiveUrl are copied under the same lock, because the transfer thread writes
    // them.
    t->Changed.wait(l, [&] {
      return t->Abort || t->Phase == TShared::phFailed || t->Phase == TShared::phReady ||
             t->Phase == TShared::phPlaylistDone;
    });
    phase = t->Phase;
    err = t->Error;
    source->FHeaders = t->Headers;
    source->FUrl = t->EffectiveUrl;
  }
  // Abort is tested after the phase, so a cancel wins even over a transfer that had already
  // succeeded.
  if (t->Abort) {
    err = seUnknown;
    return nullptr;
  }
  if (phase == TShared::phFailed) return nullptr;
  if (phase == TShared::phPlaylistDone) {
    QByteArray body;
    {
      std::lock_guard l(t->Lock);
      body = t->PlaylistBody;
    }
    TNetSourceParams inner = params;
    // Only the first web address is tried; if it fails, that attempt's error is returned.
    inner.Url = FirstPlaylistUrl(body);
    if (inner.Url.isEmpty()) {
      err = seFileFormat;
      return nullptr;
    }
    return OpenOnce(inner, false, err);  // one level: a playlist naming a playlist is not followed
  }

  bool ok = false;
  // An unparsable or negative icy-metaint is stored as 0, as the parser treats it.
  source->FMetaInt = std::max<qlonglong>(0, HeaderValue(source->FHeaders, "icy-metaint").toLongLong(&ok));
  TSoundNetStreamParams sp;
  sp.Name = GetDisplayURL(source->FUrl, true);
  sp.Flags = params.Flags | kSoundStreamDecode | kSoundSampleFloat;
  sp.OpenTimeoutMs = params.ReadTimeoutMs > 0 ? params.ReadTimeoutMs : kHttpReadTimeoutMs;
  sp.FormatHint = DemuxerForContentType(HeaderValue(source->FHeaders, "content-type"));
  sp.OnTagsChanged = params.OnMeta;
  sp.BufferMs = params.BufferMs;
  // icy-br is in kbit/s, so "icy-br: 128" becomes a hint of 128000; a missing value gives 0.
  sp.BitRateHint = HeaderValue(source->FHeaders, "icy-br").toLongLong() * 1000;
  source->FChannel = SoundStreamCreateNet(t->Buffer, sp);
  if (source->FChannel == 0) {
    err = SoundErrorGetCode();
    // A transfer that broke off explains more than the bytes it left.
    const int32_t transfer = t->Buffer->FinishCode();
    if (t->Abort) err = seUnknown;
    else if (!t->Buffer->Connected() && transfer != seOK && transfer != seUnknown) err = transfer;
    return nullptr;
  }
  err = seOK;
  return source;
}

QList<QByteArray> TNetSource::IcyHeaders() const {
  QList<QByteArray> icy;
  // Compared in lower case, so "Icy-Name:" lines count, while the "ICY 200 OK" status line lacks
  // the dash and does not.
  for (const QByteArray& line : FHeaders)
    if (line.toLower().startsWith("icy-")) icy << line;
  return icy;
}

// Locked because the transfer thread replaces LastMeta as blocks arrive.
QByteArray TNetSource::IcyMeta() const {
  std::lock_guard l(FShared->Lock);
  return FShared->LastMeta;
}

int64_t TNetSource::Downloaded() const { return FShared->Buffer->Downloaded(); }
int64_t TNetSource::Decoded() const { return FShared->Buffer->Consumed(); }
int64_t TNetSource::Buffered() const { return FShared->Buffer->Buffered(); }
int64_t TNetSource::BufferSize() const { return FShared->Buffer->Limit(); }
bool TNetSource::Connected() const { return FShared->Buffer->Connected(); }

// Splits one time budget: the transfer threads first, then the stream decoders get what is left.
// With 1000 ms and 300 spent on the first wait, SoundNetStreamsWait gets 700. A negative timeoutMs
// counts as 0, and the call returns false as soon as the first wait runs out.
bool WaitForNetTransfers(int timeoutMs) {
  const auto start = TClock::now();
  {
    std::unique_lock l(gTransfersLock);
    if (!gTransfersDone.wait_for(l, std::chrono::milliseconds(std::max(0, timeoutMs)),
                                 [] { return gRunningTransfers.load() == 0; }))
      return false;
  }
  const auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(TClock::now() - start).count();
  return SoundNetStreamsWait(static_cast<int>(std::max<int64_t>(0, timeoutMs - spent)));
}
