/*
 * Provides a test HTTP/HTTPS server on the loopback interface and a certificate authority made at
 * run time. TTestCertificates builds a self-signed authority in its constructor and keeps its key
 * and certificate so that MakeServer can sign server certificates, writing each as PEM files that
 * a TLoopbackTls can name. TLoopbackServer binds a port the kernel picks, then starts a thread
 * running Run, which accepts connections one at a time and passes each to Serve. Serve reads one
 * request, records it under FLock, and hands it with a TConn to the test's handler. FStop is the
 * only stop signal: the destructor sets it, Run checks it between polls, and handlers see it
 * through Stopping.
 */
#include "loopback_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QFile>
#include <csignal>
#include <QRegularExpression>
#include <stdexcept>

namespace {

// Throws rather than returning null, so callers need no check; the caller owns and frees the key.
EVP_PKEY* MakeKey() {
  EVP_PKEY* key = EVP_EC_gen("P-256");
  if (!key) throw std::runtime_error("EC key generation failed");
  return key;
}

// The value is an OpenSSL configuration string such as "critical,CA:TRUE". The issuer is set in
// the context because the "keyid" and "hash" identifier values are computed from the issuer's and
// subject's keys. The certificate keeps its own copy, so ext is freed here.
void AddExtension(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  if (!ext) throw std::runtime_error("bad certificate extension");
  X509_add_ext(cert, ext, -1);
  X509_EXTENSION_free(ext);
}

// Version 2 is zero-based and means X.509 v3, which extensions need. Validity offsets are seconds
// from now. With a null issuer the issuer name is the subject name, making the certificate
// self-issued. The result is unsigned; the caller signs it and frees it.
X509* MakeCert(EVP_PKEY* key, const char* cn, X509* issuer, long notBeforeSec,
               long notAfterSec, long serial) {
  X509* cert = X509_new();
  X509_set_version(cert, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert), serial);
  X509_gmtime_adj(X509_getm_notBefore(cert), notBeforeSec);
  X509_gmtime_adj(X509_getm_notAfter(cert), notAfterSec);
  X509_set_pubkey(cert, key);
  X509_NAME* name = X509_get_subject_name(cert);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(cn), -1, -1, 0);
  X509_set_issuer_name(cert, issuer ? X509_get_subject_name(issuer) : name);
  return cert;
}

// The file is closed before the result is checked, so a failed write still releases the handle.
// The callback follows OpenSSL's convention of nonzero for success.
void WritePem(const QString& path, const std::function<int(FILE*)>& write) {
  FILE* f = fopen(QFile::encodeName(path).constData(), "wb");
  if (!f) throw std::runtime_error("cannot write " + path.toStdString());
  const int ok = write(f);
  fclose(f);
  if (!ok) throw std::runtime_error("PEM write failed");
}

constexpr long kDay = 86400;

// One read of at most 4096 bytes. It returns false on end of stream, on error, and when the
// receive timeout set in Run expires, which ends Serve's read loops.
bool ReadSome(SSL* ssl, int fd, QByteArray& into) {
  char buf[4096];
  const int n = ssl ? SSL_read(ssl, buf, sizeof buf) : static_cast<int>(::recv(fd, buf, sizeof buf, 0));
  if (n <= 0) return false;
  into.append(buf, n);
  return true;
}

// Borrows the SSL object and socket that Serve owns and frees; it only lives for the duration of
// one handler call.
class TConn : public TLoopbackConnection {
public:
  TConn(SSL* ssl, int fd, const std::atomic<bool>& stop) : FSsl(ssl), FFd(fd), FStop(stop) {}
  bool Send(const QByteArray& bytes) override {
    qsizetype done = 0;
    while (done < bytes.size()) {
      // Loops because a single write may take only part of the bytes. For plain sockets,
      // MSG_NOSIGNAL turns a write to a closed peer into an error return instead of a signal.
      const int n = FSsl ? SSL_write(FSsl, bytes.constData() + done, int(bytes.size() - done))
                         : int(::send(FFd, bytes.constData() + done, size_t(bytes.size() - done), MSG_NOSIGNAL));
      if (n <= 0) return false;  // the client went away
      done += n;
    }
    return true;
  }
  bool Stopping() const override { return FStop.load(); }
  bool ClientGone() const override {
    // A zero timeout makes this a non-blocking check. POLLRDHUP reports that the peer has shut
    // down its sending side, even while unread data remains.
    pollfd p{FFd, POLLRDHUP, 0};
    return ::poll(&p, 1, 0) > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
  }

private:
  SSL* FSsl;
  int FFd;
  const std::atomic<bool>& FStop;
};

}  // namespace

// ---- TTestCertificates ----

TTestCertificates::TTestCertificates(const QString& folder) : FFolder(folder) {
  EVP_PKEY* key = MakeKey();
  // The authority's validity starts a day in the past, so it is valid at once, and runs for 30
  // days. Its serial is 1, while server serials start at 101.
  X509* ca = MakeCert(key, "Suite Test CA", nullptr, -kDay, 30 * kDay, 1);
  AddExtension(ca, ca, NID_basic_constraints, "critical,CA:TRUE");
  AddExtension(ca, ca, NID_key_usage, "critical,keyCertSign,cRLSign");
  // The "hash" key identifier is what each server certificate's "keyid" authority identifier
  // refers to in MakeServer.
  AddExtension(ca, ca, NID_subject_key_identifier, "hash");
  X509_sign(ca, key, EVP_sha256());
  FCaFile = folder + QStringLiteral("/ca.pem");
  WritePem(FCaFile, [ca](FILE* f) { return PEM_write_X509(f, ca); });
  // The key and certificate are kept only after the PEM file is written; the destructor frees
  // them.
  FCaKey = key;
  FCaCert = ca;
}

TTestCertificates::~TTestCertificates() {
  X509_free(static_cast<X509*>(FCaCert));
  EVP_PKEY_free(static_cast<EVP_PKEY*>(FCaKey));
}

QString TTestCertificates::MakeServer(const QString& name, const QStringList& altNames, int notBeforeDays,
                                      int notAfterDays) {
  // Static, so it is shared by every TTestCertificates. Each certificate therefore gets a distinct
  // serial and file name: the first call uses 101.
  static long serial = 100;
  auto* ca = static_cast<X509*>(FCaCert);
  auto* caKey = static_cast<EVP_PKEY*>(FCaKey);
  EVP_PKEY* key = MakeKey();
  const QByteArray cn = name.toUtf8();
  X509* cert = MakeCert(key, cn.constData(), ca, notBeforeDays * kDay, notAfterDays * kDay, ++serial);
  QStringList sans;
  for (const QString& alt : altNames)
    sans << (alt.contains(QRegularExpression(QStringLiteral("^[0-9.]+$"))) ? QStringLiteral("IP:")
                                                                          : QStringLiteral("DNS:")) + alt;
  AddExtension(cert, ca, NID_subject_alt_name, sans.join(QLatin1Char(',')).toUtf8().constData());
  AddExtension(cert, ca, NID_basic_constraints, "CA:FALSE");
  AddExtension(cert, ca, NID_ext_key_usage, "serverAuth");
  AddExtension(cert, ca, NID_authority_key_identifier, "keyid");
  X509_sign(cert, caKey, EVP_sha256());
  // The serial is appended so repeated names do not overwrite each other. For example, name "srv"
  // with serial 101 gives "<folder>/srv101", which owns srv101.crt and srv101.key.
  const QString base = FFolder + QLatin1Char('/') + name + QString::number(serial);
  WritePem(base + QStringLiteral(".crt"), [cert](FILE* f) { return PEM_write_X509(f, cert); });
  WritePem(base + QStringLiteral(".key"), [key](FILE* f) {
    return PEM_write_PrivateKey(f, key, nullptr, nullptr, 0, nullptr, nullptr);
  });
  // Once the PEM files are written, they are all that remains of this certificate and key.
  X509_free(cert);
  EVP_PKEY_free(key);
  return base;
}

// ---- TLoopbackRequest ----

QByteArray TLoopbackRequest::Header(const QByteArray& name) const {
  // Names compare case-insensitively against the text before the first colon. Lines with no colon,
  // or with a colon in the first position, never match. The first match wins.
  for (const QByteArray& line : Headers) {
    const qsizetype colon = line.indexOf(':');
    if (colon > 0 && line.left(colon).trimmed().compare(name, Qt::CaseInsensitive) == 0)
      return line.mid(colon + 1).trimmed();
  }
  return {};
}

// ---- TLoopbackServer ----

TLoopbackServer::TLoopbackServer(THandler handler, TLoopbackTls tls) : FHandler(std::move(handler)), FTls(std::move(tls)) {
  // This setting is process-wide and outlasts the server.
  std::signal(SIGPIPE, SIG_IGN);  // OpenSSL writes to clients that hung up
  if (!FTls.CertBase.isEmpty()) {
    // TLS is set up only when CertBase names files. A non-null FCtx is then what makes Url say
    // "https" and Serve perform a handshake.
    SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
    const QByteArray crt = QFile::encodeName(FTls.CertBase + QStringLiteral(".crt"));
    const QByteArray key = QFile::encodeName(FTls.CertBase + QStringLiteral(".key"));
    if (SSL_CTX_use_certificate_file(ctx, crt.constData(), SSL_FILETYPE_PEM) != 1 ||
        SSL_CTX_use_PrivateKey_file(ctx, key.constData(), SSL_FILETYPE_PEM) != 1)
      throw std::runtime_error("server certificate not loaded");
    // A zero version leaves OpenSSL's default bound in place.
    if (FTls.MinVersion) SSL_CTX_set_min_proto_version(ctx, FTls.MinVersion);
    if (FTls.MaxVersion) SSL_CTX_set_max_proto_version(ctx, FTls.MaxVersion);
    FCtx = ctx;
  }
  // sin_port stays 0, so bind takes a free port chosen by the kernel, which getsockname then reads
  // back into FPort.
  FListen = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (FListen < 0 || ::bind(FListen, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(FListen, 16) != 0 || ::getsockname(FListen, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
    throw std::runtime_error("loopback listen failed");
  FPort = ntohs(addr.sin_port);
  // The thread starts last, once FListen, FPort and FCtx are ready for Run.
  FThread = std::thread([this] { Run(); });
}

TLoopbackServer::~TLoopbackServer() {
  // Setting FStop first lets Run leave within one 50 ms poll and lets a handler that checks
  // Stopping return. The join comes before closing the socket so the thread never polls a closed
  // descriptor.
  FStop = true;
  if (FThread.joinable()) FThread.join();
  ::close(FListen);
  SSL_CTX_free(static_cast<SSL_CTX*>(FCtx));
}

QString TLoopbackServer::Url(const QString& path, const QString& host) const {
  return QStringLiteral("%1://%2:%3%4")
      .arg(FCtx ? QStringLiteral("https") : QStringLiteral("http"), host)
      .arg(FPort)
      .arg(path);
}

// Returns a copy under the lock, because the server thread may append while the test reads.
QList<TLoopbackRequest> TLoopbackServer::Requests() const {
  std::lock_guard lock(FLock);
  return FRequests;
}

// For example, Reply(200, "ok") gives "HTTP/1.1 200 Test\r\nConnection: close\r\nContent-Length:
// 2\r\n\r\nok". The reason phrase is always "Test".
QByteArray TLoopbackServer::Reply(int status, const QByteArray& body, const QList<QByteArray>& headers,
                                  bool withLength) {
  QByteArray r = "HTTP/1.1 " + QByteArray::number(status) + " Test\r\nConnection: close\r\n";
  for (const QByteArray& h : headers) r += h + "\r\n";
  if (withLength) r += "Content-Length: " + QByteArray::number(body.size()) + "\r\n";
  return r + "\r\n" + body;
}

// Connections are served one after another on this thread: the next accept waits until the
// previous handler returns.
void TLoopbackServer::Run() {
  while (!FStop) {
    pollfd p{FListen, POLLIN, 0};
    // The 50 ms timeout makes the loop recheck FStop even when no client connects.
    if (::poll(&p, 1, 50) <= 0) continue;
    const int fd = ::accept4(FListen, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    timeval tv{5, 0};  // a client that sends nothing cannot hold the server
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    Serve(fd);
    ::close(fd);
  }
}

void TLoopbackServer::Serve(int fd) {
  SSL* ssl = nullptr;
  if (FCtx) {
    ssl = SSL_new(static_cast<SSL_CTX*>(FCtx));
    SSL_set_fd(ssl, fd);
    if (SSL_accept(ssl) != 1) {  // the client refused us: what those tests expect
      ERR_clear_error();
      SSL_free(ssl);
      return;
    }
  }
  QByteArray data;
  qsizetype headEnd = -1;
  // Reads until the blank line that ends the head. If the client closes or times out first,
  // headEnd stays negative and nothing is recorded or handled.
  while ((headEnd = data.indexOf("\r\n\r\n")) < 0)
    if (!ReadSome(ssl, fd, data)) break;
  if (headEnd >= 0) {
    TLoopbackRequest req;
    // Splitting on LF and then trimming also removes the CR of CR LF line ends.
    const QList<QByteArray> lines = data.left(headEnd).split('\n');
    // For example, "GET /x HTTP/1.1" gives Method "GET" and Path "/x". Missing parts come out
    // empty.
    const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
    req.Method = first.value(0);
    req.Path = first.value(1);
    for (qsizetype i = 1; i < lines.size(); ++i) req.Headers << lines[i].trimmed();
    // A missing or non-numeric Content-Length reads as 0, so the body is empty.
    const qsizetype length = req.Header("Content-Length").toLongLong();
    // Bytes read past the head, after the four separator bytes, are the start of the body.
    data.remove(0, headEnd + 4);
    while (data.size() < length)
      if (!ReadSome(ssl, fd, data)) break;
    // Any bytes beyond the stated length are dropped. If the client stopped early, the body is
    // shorter than the length.
    req.Body = data.left(length);
    {
      // The request is recorded before the handler runs, so a test can see it even if the handler
      // stalls or fails.
      std::lock_guard lock(FLock);
      FRequests << req;
    }
    TConn conn(ssl, fd, FStop);
    FHandler(req, conn);
  }
  // The TLS session is closed only after the handler has sent everything; Run then closes the
  // socket.
  if (ssl) {
    SSL_shutdown(ssl);
    SSL_free(ssl);
  }
}
