/*
 * Performs blocking HTTP GET and POST requests over libcurl for THttpClient and follows redirects
 * itself, one hop at a time. Request builds one easy handle and wires the header, write,
 * prerequest and progress callbacks to a TTransfer, which records the status, headers, body and
 * the flags for the size cap, missing length and time-out. For a streamed body it also wires the
 * read and seek callbacks to a THttpRequestBody. Each hop resets the TTransfer and performs the
 * transfer; a libcurl failure becomes an EHttpError through ThrowTransportError, and otherwise the
 * loop moves to the redirect target or returns the final response.
 */
#include "audio/kv_http.h"

#include <curl/curl.h>

#include <QIODevice>
#include <QUrl>
#include <algorithm>
#include <chrono>
#include <csignal>
#include <mutex>

#include "foundation/hx_utils.h"
#include "platform/sound/sound_errors.h"

namespace {

using TClock = std::chrono::steady_clock;

// curl_global_init is not thread-safe, so call_once makes sure it runs only once even when several
// worker threads start requests together.
void GlobalInit() {
  static std::once_flag once;
  std::call_once(once, [] {
    curl_global_init(CURL_GLOBAL_DEFAULT);
    // With CURLOPT_NOSIGNAL libcurl leaves SIGPIPE alone, and OpenSSL writes
    // to a socket the peer closed with plain write(): without this a server
    // hanging up during an upload would end the program.
    std::signal(SIGPIPE, SIG_IGN);
  });
}

/// What the callbacks of one transfer share with the request loop.
struct TTransfer {
  int64_t MaxBytes = 0;           // 0 = no cap
  bool RequireLength = false;
  // Milliseconds without progress, once connected, before OnProgress aborts the transfer; 0 or
  // less turns the check off.
  int ReadTimeoutMs = 0;
  int Status = 0;                 // of the response being received
  QByteArray StatusLine;
  QList<QByteArray> Headers;
  int64_t ContentLength = -1;     // -1 = not told
  QByteArray Body;
  bool Connected = false;         // the read time-out only runs once connected
  TClock::time_point LastActivity;
  // Byte counts seen at the previous OnProgress call; any change counts as activity.
  curl_off_t LastDown = 0, LastUp = 0;
  // Set by the callbacks that abort a transfer, so that ThrowTransportError can tell why libcurl
  // failed, since libcurl itself reports only a write or callback error.
  bool TooLarge = false, NoLength = false, TimedOut = false;

  // Clears the per-hop state before each curl_easy_perform. The caps and time-out copied in by
  // Request are kept, and the caller sets LastActivity right after.
  void Reset() {
    Status = 0;
    StatusLine.clear();
    Headers.clear();
    ContentLength = -1;
    Body.clear();
    Connected = false;
    LastDown = LastUp = 0;
    TooLarge = NoLength = TimedOut = false;
  }
  bool IsSuccess() const { return Status >= 200 && Status < 300; }
};

// libcurl calls this once per header line, line end included; any return other than n aborts the
// transfer.
size_t OnHeader(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<TTransfer*>(user);
  const size_t n = size * count;
  QByteArray line(data, static_cast<qsizetype>(n));
  while (line.endsWith('\n') || line.endsWith('\r')) line.chop(1);
  t->LastActivity = TClock::now();
  if (line.startsWith("HTTP/")) {
    // Each response of the exchange (100 Continue, 401 before the
    // authenticated retry) starts afresh: only the last one is kept.
    t->Headers.clear();
    t->ContentLength = -1;
    t->StatusLine = line;
    const QList<QByteArray> parts = line.split(' ');
    // The status is the second space-separated field, so "HTTP/1.1 404 Not Found" gives 404; a
    // line without that field gives 0.
    t->Status = parts.size() > 1 ? parts[1].toInt() : 0;
    return n;
  }
  if (line.isEmpty()) {
    // End of a header block: refuse a body before it is read.
    if (t->IsSuccess()) {
      // Only a 2xx response is judged here, so a redirect or error reply of any length is still
      // received. With MaxBytes 1000 and Content-Length 5000, TooLarge is set and the transfer
      // ends before the first body byte.
      if (t->RequireLength && t->ContentLength < 0) {
        t->NoLength = true;
        return 0;
      }
      if (t->MaxBytes > 0 && t->ContentLength > t->MaxBytes) {
        t->TooLarge = true;
        return 0;
      }
    }
    return n;
  }
  const qsizetype colon = line.indexOf(':');
  // The header name is matched without regard to case or surrounding spaces; a value that does not
  // parse, or is negative, counts as not told.
  if (colon > 0 && line.left(colon).trimmed().compare("content-length", Qt::CaseInsensitive) == 0) {
    bool ok = false;
    const qint64 len = line.mid(colon + 1).trimmed().toLongLong(&ok);
    t->ContentLength = ok && len >= 0 ? len : -1;
  }
  // Every line except the status line and the blank end line is kept, Content-Length included.
  t->Headers << line;
  return n;
}

// Body bytes arrive in pieces, and the cap is checked against the running total for every status.
// With 900 bytes held, a 200-byte piece and a cap of 1000, the piece is refused and the transfer
// aborts.
size_t OnWrite(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<TTransfer*>(user);
  const size_t n = size * count;
  t->LastActivity = TClock::now();
  if (t->MaxBytes > 0 && t->Body.size() + static_cast<int64_t>(n) > t->MaxBytes) {
    t->TooLarge = true;
    return 0;  // a length the server did not tell, or told wrongly
  }
  t->Body.append(data, static_cast<qsizetype>(n));
  return n;
}

// libcurl runs this on each hop after the connection is set up and before the request goes out;
// before this point the connect time-out applies.
int OnPrereq(void* user, char*, char*, int, int) {
  auto* t = static_cast<TTransfer*>(user);
  t->Connected = true;
  t->LastActivity = TClock::now();
  return CURL_PREREQFUNC_OK;
}

// libcurl has no read time-out of its own; this callback runs at least once
// a second and ends a transfer on which nothing has moved for too long.
int OnProgress(void* user, curl_off_t, curl_off_t dlNow, curl_off_t, curl_off_t ulNow) {
  auto* t = static_cast<TTransfer*>(user);
  const TClock::time_point now = TClock::now();
  // Any change in the download or upload count restarts the idle clock; the header and write
  // callbacks also restart it.
  if (dlNow != t->LastDown || ulNow != t->LastUp) {
    t->LastDown = dlNow;
    t->LastUp = ulNow;
    t->LastActivity = now;
  }
  if (!t->Connected || t->ReadTimeoutMs <= 0) return 0;
  // With ReadTimeoutMs 25000 and nothing moving for 26 s, TimedOut is set and the nonzero return
  // makes libcurl abort the transfer.
  if (now - t->LastActivity > std::chrono::milliseconds(t->ReadTimeoutMs)) {
    t->TimedOut = true;
    return 1;
  }
  return 0;
}

// Case-insensitive; any other scheme, or none at all, is refused.
bool IsWebScheme(const QUrl& url) {
  const QString scheme = url.scheme().toLower();
  return scheme == QLatin1String("http") || scheme == QLatin1String("https");
}

int EffectivePort(const QUrl& url) {
  return url.port(url.scheme().toLower() == QLatin1String("https") ? 443 : 80);
}

// Scheme, host and effective port must all match; Request uses this to keep a body from going to
// another origin on a 307 or 308.
bool SameHost(const QUrl& a, const QUrl& b) {
  return a.scheme().toLower() == b.scheme().toLower() && a.host().toLower() == b.host().toLower() &&
         EffectivePort(a) == EffectivePort(b);
}

struct TCurlDeleter {
  void operator()(CURL* c) const noexcept { curl_easy_cleanup(c); }
};

// The callback flags are tested first because an aborting callback leaves libcurl with only a
// generic code; after them come the known codes, and anything else becomes heNetwork. The detail
// is libcurl's own error buffer when it is filled, otherwise the standard text for rc.
[[noreturn]] void ThrowTransportError(CURLcode rc, const TTransfer& t, const char* errBuf, int64_t maxBytes) {
  const QString detail = QString::fromUtf8(*errBuf ? errBuf : curl_easy_strerror(rc));
  if (t.TimedOut || rc == CURLE_OPERATION_TIMEDOUT)
    throw EHttpError(GetAudioErrorText(seTimeout, false), heTimeout, 0, {}, detail);
  if (t.TooLarge)
    throw EHttpError(QStringLiteral("the response is larger than %1 bytes").arg(maxBytes), heTooLarge,
                     t.Status);
  if (t.NoLength)
    throw EHttpError(QStringLiteral("the response does not tell its length"), heNoLength, t.Status);
  switch (rc) {
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
      throw EHttpError(GetAudioErrorText(kHttpCertificateError, false), heCertificate, 0, {}, detail);
    case CURLE_UNSUPPORTED_PROTOCOL:
      throw EHttpError(GetAudioErrorText(seProtocol, false), heProtocol, 0, {}, detail);
    case CURLE_TOO_MANY_REDIRECTS:
      throw EHttpError(QStringLiteral("too many redirects"), heRedirect, 0, {}, detail);
    default:
      throw EHttpError(detail, heNetwork, 0, {}, detail);
  }
}

}  // namespace

/// A request body: bytes in memory, or a stretch of a device read as it is sent.
struct THttpRequestBody {
  // Set for an in-memory body (Post); a streamed body (PostStream) sets Device instead.
  const QByteArray* Bytes = nullptr;
  QIODevice* Device = nullptr;
  qint64 Start = 0;   // device position of the first byte
  qint64 Size = 0;    // device bytes from Start
  // Set by OnRead so that Request can report the device's error in place of libcurl's abort code.
  bool ReadFailed = false;
  QString ReadError;
};

namespace {

// libcurl pulls the streamed body through this in pieces of at most size*count bytes; a read error
// records the device's text and aborts the transfer.
size_t OnRead(char* buffer, size_t size, size_t count, void* user) {
  auto* b = static_cast<THttpRequestBody*>(user);
  const qint64 n = b->Device->read(buffer, static_cast<qint64>(size * count));
  if (n < 0) {
    b->ReadFailed = true;
    b->ReadError = b->Device->errorString();
    return CURL_READFUNC_ABORT;
  }
  return static_cast<size_t>(n);
}

// libcurl asks for a rewind when it has to resend the body, for example after a 401. The offset
// counts from the body's first byte, so offset 0 seeks the device to Start; only absolute seeks
// are served.
int OnSeek(void* user, curl_off_t offset, int origin) {
  auto* b = static_cast<THttpRequestBody*>(user);
  if (origin != SEEK_SET) return CURL_SEEKFUNC_CANTSEEK;
  return b->Device->seek(b->Start + offset) ? CURL_SEEKFUNC_OK : CURL_SEEKFUNC_FAIL;
}

}  // namespace

// Request uses this, and so can streaming callers that own their handle; it sets only transport
// and TLS options, never callbacks.
void ApplyHttpTransportRules(void* curl, const THttpClient& settings) {
  GlobalInit();
  CURL* c = static_cast<CURL*>(curl);
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);  // worker threads: no SIGALRM for name look-ups
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(c, CURLOPT_PROXY, "");  // never a proxy from the environment
  // libcurl copies string options, so the settings need not outlive the call.
  curl_easy_setopt(c, CURLOPT_USERAGENT, settings.UserAgent.constData());
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(settings.ConnectTimeoutMs));
  // The low part makes TLS 1.2 the minimum, and the max part leaves the highest version to the
  // library default.
  curl_easy_setopt(c, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2) | static_cast<long>(CURL_SSLVERSION_MAX_DEFAULT));
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
  // The value 2 makes libcurl check that the certificate names the host being contacted.
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
  // An empty path leaves libcurl's built-in certificate authority store in use.
  if (!settings.CaBundleFile.isEmpty())
    curl_easy_setopt(c, CURLOPT_CAINFO, settings.CaBundleFile.toLocal8Bit().constData());
}

// A null body makes every hop of Request a GET.
THttpResponse THttpClient::Get(const QString& url) { return Request(url, nullptr, {}); }

// body must outlive the call, because CURLOPT_POSTFIELDS reads it in place.
THttpResponse THttpClient::Post(const QString& url, const QByteArray& body, const QByteArray& contentType) {
  THttpRequestBody b;
  b.Bytes = &body;
  return Request(url, &b, contentType);
}

// A sequential device cannot be rewound for a resend, so it is refused before any connection. Size
// is taken once: size 10000 at position 4000 gives 6000 bytes, and a position past the end gives
// 0.
THttpResponse THttpClient::PostStream(const QString& url, QIODevice& source, const QByteArray& contentType) {
  if (!source.isOpen() || !source.isReadable() || source.isSequential())
    throw EHttpError(QStringLiteral("the request body cannot be read"), heNetwork);
  THttpRequestBody b;
  b.Device = &source;
  b.Start = source.pos();
  b.Size = std::max<qint64>(0, source.size() - b.Start);
  return Request(url, &b, contentType);
}

// Runs one request on a fresh easy handle owned by the unique_ptr, so every throw frees the handle
// and the header list. The settings are copied into t once, and the loop performs one hop per
// pass.
THttpResponse THttpClient::Request(const QString& url, THttpRequestBody* body, const QByteArray& contentType) {
  const bool post = body != nullptr;
  GlobalInit();
  std::unique_ptr<CURL, TCurlDeleter> curl(curl_easy_init());
  if (!curl) throw EHttpError(QStringLiteral("the HTTP transport cannot be set up"), heNetwork);
  CURL* c = curl.get();
  // libcurl writes its error text here; the array has to stay alive as long as the handle can use
  // it, which this frame ensures.
  char errBuf[CURL_ERROR_SIZE] = {};
  TTransfer t;
  t.MaxBytes = MaxContentBytes;
  t.RequireLength = RequireContentLength;
  t.ReadTimeoutMs = ReadTimeoutMs;

  const QByteArray typeHeader = "Content-Type: " + contentType;
  // No "Expect: 100-continue": a server that ignores it would cost every upload a second.
  curl_slist* headers = curl_slist_append(nullptr, "Expect:");
  // Only a POST carries a Content-Type. The same list is used on every hop and is freed by the
  // guard on every exit.
  if (post) headers = curl_slist_append(headers, typeHeader.constData());
  struct TSlistGuard {
    curl_slist* L;
    ~TSlistGuard() { curl_slist_free_all(L); }
  } headerGuard{headers};

  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errBuf);
  // Redirects are followed by the loop below, which decides per hop what may go along.
  ApplyHttpTransportRules(c, *this);
  // Credentials in the URL are answered when the server asks (401), in this request.
  curl_easy_setopt(c, CURLOPT_HTTPAUTH, static_cast<long>(CURLAUTH_BASIC | CURLAUTH_DIGEST));
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, &OnHeader);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &OnWrite);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);
  curl_easy_setopt(c, CURLOPT_PREREQFUNCTION, &OnPrereq);
  curl_easy_setopt(c, CURLOPT_PREREQDATA, &t);
  curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, &OnProgress);
  curl_easy_setopt(c, CURLOPT_XFERINFODATA, &t);
  curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
  if (headers) curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers);

  const QUrl first(url);
  // An invalid URL, or one whose scheme is not web, fails before any connection, and the URL is
  // given as the detail.
  if (!first.isValid() || !IsWebScheme(first))
    throw EHttpError(GetAudioErrorText(seProtocol, false), heProtocol, 0, {}, url);
  // Only the first URL is checked: a password there blocks every redirect, whatever host it points
  // to.
  const bool carriesPassword = !first.password().isEmpty();
  QUrl current = first;
  // Cleared when a redirect turns the request into a GET; no later hop sends the body.
  bool sendBody = post;
  for (int hop = 0;; ++hop) {
    const QByteArray target = current.toEncoded();
    curl_easy_setopt(c, CURLOPT_URL, target.constData());
    // A streamed body is rewound to Start before every hop, because an earlier hop may have read
    // part of it.
    if (sendBody && body->Device) {
      if (!body->Device->seek(body->Start))
        throw EHttpError(QStringLiteral("the request body cannot be read"), heNetwork, 0, {},
                         body->Device->errorString());
      curl_easy_setopt(c, CURLOPT_POST, 1L);
      // Clears any in-memory data so that libcurl takes the body from OnRead.
      curl_easy_setopt(c, CURLOPT_POSTFIELDS, nullptr);
      curl_easy_setopt(c, CURLOPT_READFUNCTION, &OnRead);
      curl_easy_setopt(c, CURLOPT_READDATA, body);
      curl_easy_setopt(c, CURLOPT_SEEKFUNCTION, &OnSeek);
      curl_easy_setopt(c, CURLOPT_SEEKDATA, body);
      curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body->Size));
    } else if (sendBody) {
      curl_easy_setopt(c, CURLOPT_POST, 1L);
      curl_easy_setopt(c, CURLOPT_POSTFIELDS, body->Bytes->constData());
      curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body->Bytes->size()));
    } else {
      // HTTPGET also turns a handle that posted on an earlier hop back into a GET.
      curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
    }
    t.Reset();
    t.LastActivity = TClock::now();
    // Cleared so that a hop that fails without text does not report an earlier hop's message.
    errBuf[0] = '\0';
    const CURLcode rc = curl_easy_perform(c);
    // A device read error takes precedence over the abort code libcurl reports for it.
    if (rc != CURLE_OK && post && body->ReadFailed)
      throw EHttpError(QStringLiteral("the request body cannot be read: %1").arg(body->ReadError), heNetwork, 0,
                       {}, body->ReadError);
    if (rc != CURLE_OK) ThrowTransportError(rc, t, errBuf, MaxContentBytes);

    long status = 0;
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
    const char* location = nullptr;
    // libcurl works out the absolute target from Location even with following off; the pointer
    // stays null when the response has none.
    curl_easy_getinfo(c, CURLINFO_REDIRECT_URL, &location);
    const bool isRedirect = status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
    // A redirect status with no Location, or with HandleRedirects off, falls through and is
    // returned as an ordinary response, since its status is below 400.
    if (isRedirect && location && HandleRedirects) {
      if (carriesPassword)
        throw EHttpError(QStringLiteral("redirect not followed: the request carries a password"), heRedirect,
                         int(status));
      // hop counts the redirects already followed, so with RedirectMaximum 15 the sixteenth
      // redirect fails.
      if (hop >= RedirectMaximum)
        throw EHttpError(QStringLiteral("too many redirects"), heRedirect, int(status));
      const QUrl next(QString::fromUtf8(location));
      if (!next.isValid() || !IsWebScheme(next))
        throw EHttpError(GetAudioErrorText(seProtocol, false), heProtocol, int(status), {},
                         QString::fromUtf8(location));
      // A POST answered with 302 goes on as a GET to next, while a 307 or 308 keeps the body.
      if (status == 303 || (sendBody && (status == 301 || status == 302))) sendBody = false;
      // This is tested after the switch to GET, so a 303 to another host is followed.
      if (sendBody && !SameHost(current, next))
        throw EHttpError(QStringLiteral("redirect to another host refused: the request carries a body"),
                         heRedirect, int(status));
      current = next;
      continue;
    }
    // The status line becomes the message and the collected reply body becomes the reply text.
    if (status >= 400)
      throw EHttpError(QString::fromLatin1(t.StatusLine), heHttpStatus, int(status), t.Body);
    // A 2xx response without Content-Length is refused here too, whatever the header callback let
    // through.
    if (t.IsSuccess() && RequireContentLength && t.ContentLength < 0)
      throw EHttpError(QStringLiteral("the response does not tell its length"), heNoLength, int(status));
    THttpResponse r;
    r.StatusCode = int(status);
    r.Headers = std::move(t.Headers);
    r.Body = std::move(t.Body);
    // The last hop's URL, which differs from url once redirects have been followed.
    r.Url = current.toString();
    return r;
  }
}

std::unique_ptr<THttpClient> NewHttpClient() { return std::make_unique<THttpClient>(); }

void FreeHttpClient(std::unique_ptr<THttpClient>& client) { client.reset(); }
