#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <cstdint>

class QIODevice;
struct THttpRequestBody;  // kv_http.cpp
#include <memory>

#include "foundation/hx_errors.h"

/// The one HTTP client configuration every request of the programs shares:
/// the network-stream artwork and podcast fetches and Spotwell's remote
/// export. Blocking calls over libcurl with OpenSSL; each client is used by
/// one thread at a time (a worker thread, or the main thread in the export
/// without a window). Clients share nothing, so threads may each hold one.
///
/// Transport rules that no caller can switch off: only http and https, also
/// on redirects; the peer's certificate and host name are checked against
/// the system's certificate store; TLS 1.2 is the oldest version spoken and
/// TLS 1.3 is allowed. No proxy is used, also none from the environment.

constexpr int kHttpConnectTimeoutMs = 25000;
constexpr int kHttpReadTimeoutMs = 25000;
constexpr int kHttpMaxRedirects = 15;
/// The request user agent of every client.
inline constexpr char kHttpUserAgent[] = "Mozilla/5.0 (compatible; MSIE 9.0; Windows NT 6.1; Trident/5.0)";
/// The audio error number (and text, through GetAudioErrorText) of a peer
/// whose certificate cannot be verified.
constexpr int kHttpCertificateError = 2101;

/// Why a request failed. The numbers are internal.
enum THttpErrorKind : int {
  heNetwork = 0,      // name look-up, connection, TLS handshake or transfer failed
  heTimeout = 1,      // no connection within the connect time-out, or no data within the read time-out
  heCertificate = 2,  // the peer's certificate is missing, untrusted, expired or for another host
  heProtocol = 3,     // a URL (or redirect target) that is not http or https
  heRedirect = 4,     // too many redirects, or a redirect the request may not follow
  heTooLarge = 5,     // the body exceeds MaxContentBytes
  heNoLength = 6,     // RequireContentLength and the response tells no length
  heHttpStatus = 7,   // the server answered with a status of 400 or above
};

/// A failed request. Message() is the text to show: for heCertificate the
/// audio error text 2101, for heHttpStatus the status line ("HTTP/1.1 404
/// Not Found"), whose reply body is ReplyText().
class EHttpError : public Exception {
public:
  EHttpError(const QString& message, THttpErrorKind kind, int httpStatus = 0,
             QByteArray replyText = {}, QString detail = {})
      : Exception(message), FKind(kind), FHttpStatus(httpStatus), FReplyText(std::move(replyText)),
        FDetail(std::move(detail)) {}
  THttpErrorKind Kind() const noexcept { return FKind; }
  int HttpStatus() const noexcept { return FHttpStatus; }  // 0 when no status was received
  const QByteArray& ReplyText() const noexcept { return FReplyText; }
  const QString& Detail() const noexcept { return FDetail; }  // the transport's own words, for logs

private:
  THttpErrorKind FKind;
  int FHttpStatus;
  QByteArray FReplyText;
  QString FDetail;
};

/// A response with a status below 400.
struct THttpResponse {
  int StatusCode = 0;          // HTTP status of the final response
  QList<QByteArray> Headers;   // header lines of the final response, without line ends
  QByteArray Body;
  QString Url;                 // the URL that answered, after redirects
};

/// An HTTP client made by NewHttpClient. The settings are public fields a
/// caller may change before a request; change only what the use needs
/// (shorter time-outs, a size cap) so that all requests stay alike.
class THttpClient {
public:
  int ConnectTimeoutMs = kHttpConnectTimeoutMs;  // ms to connect, TLS handshake included
  int ReadTimeoutMs = kHttpReadTimeoutMs;        // ms without any byte moving before the request fails
  bool HandleRedirects = true;                   // follow 301, 302, 303, 307 and 308
  int RedirectMaximum = kHttpMaxRedirects;       // redirects followed per request
  QByteArray UserAgent = kHttpUserAgent;
  int64_t MaxContentBytes = 0;                   // bytes; the body may not exceed it (0 = no cap)
  bool RequireContentLength = false;             // refuse a response that does not tell its length
  /// The certificate authorities to trust as a PEM file; empty = the
  /// system's store. Tests point it at an authority of their own.
  QString CaBundleFile;

  /// GET of url; throws EHttpError on failure.
  ///
  /// Redirects: a request whose URL carries a password follows none (it
  /// fails with heRedirect), so the password never reaches another address;
  /// a 303, or a 301 or 302 of a POST, goes on as a GET without the body; a
  /// 307 or 308 keeps the method and body, but a body is never sent to
  /// another host (heRedirect).
  THttpResponse Get(const QString& url);
  /// POST of body with the content type; throws EHttpError on failure.
  THttpResponse Post(const QString& url, const QByteArray& body,
                     const QByteArray& contentType = QByteArrayLiteral("application/octet-stream"));
  /// POST of the bytes of source from its current position to its end, read
  /// in small pieces while they are sent, so a body of any size costs no
  /// memory. source must be open, readable and seekable (a resend after a
  /// redirect or an authentication answer starts from that position again);
  /// it is read on this thread only. Throws EHttpError on failure.
  THttpResponse PostStream(const QString& url, QIODevice& source,
                           const QByteArray& contentType = QByteArrayLiteral("application/octet-stream"));

private:
  THttpResponse Request(const QString& url, THttpRequestBody* body, const QByteArray& contentType);
};

/// Sets the transport rules above, the client's user agent, certificate
/// authorities and connect time-out on a libcurl easy handle (a CURL*), for
/// a transfer that streams its body instead of collecting it (the network
/// streams). Redirects stay off: the caller decides how to follow them.
void ApplyHttpTransportRules(void* curl, const THttpClient& settings);

/// A new client with the shared configuration; it owns nothing else.
[[nodiscard]] std::unique_ptr<THttpClient> NewHttpClient();
/// Frees the client (and with it its TLS set-up); client is empty afterwards.
void FreeHttpClient(std::unique_ptr<THttpClient>& client);
