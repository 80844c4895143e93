#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <atomic>
#include <functional>
#include <mutex>
#include <thread>

/// A certificate authority and server certificates made in the test, as PEM
/// files in a folder. EC P-256 keys: quick to make.
class TTestCertificates {
public:
  explicit TTestCertificates(const QString& folder);
  ~TTestCertificates();
  TTestCertificates(const TTestCertificates&) = delete;
  TTestCertificates& operator=(const TTestCertificates&) = delete;

  QString CaFile() const { return FCaFile; }
  /// Writes a certificate for the names (DNS names, or IP addresses such as
  /// "127.0.0.1") signed by the authority, valid from notBeforeDays to
  /// notAfterDays relative to now, and its key. Returns the base path:
  /// <base>.crt and <base>.key.
  QString MakeServer(const QString& name, const QStringList& altNames, int notBeforeDays = -1,
                     int notAfterDays = 30);

private:
  QString FFolder;
  QString FCaFile;
  void* FCaKey = nullptr;   // EVP_PKEY*
  void* FCaCert = nullptr;  // X509*
};

/// One request as the server read it.
struct TLoopbackRequest {
  QByteArray Method;
  QByteArray Path;
  QList<QByteArray> Headers;  // lines without line ends
  QByteArray Body;
  QByteArray Header(const QByteArray& name) const;  // value of the first such header, or empty
};

/// The connection a handler answers on.
class TLoopbackConnection {
public:
  virtual ~TLoopbackConnection() = default;
  /// False once the client went away.
  virtual bool Send(const QByteArray& bytes) = 0;
  /// True once the server is being stopped: a stalling handler must return.
  virtual bool Stopping() const = 0;
  /// True once the client has closed its end.
  virtual bool ClientGone() const { return false; }
};

/// TLS of a loopback server.
struct TLoopbackTls {
  QString CertBase;      // <base>.crt and <base>.key from TTestCertificates; empty = plain http
  int MinVersion = 0;    // TLS1_2_VERSION ...; 0 = OpenSSL's default
  int MaxVersion = 0;
};

/// A small HTTP/1.1 server on 127.0.0.1 and a port of its own, plain or
/// TLS, answering one request per connection on its own thread. It records
/// every request so tests can check what the client sent.
class TLoopbackServer {
public:
  using THandler = std::function<void(const TLoopbackRequest&, TLoopbackConnection&)>;
  explicit TLoopbackServer(THandler handler, TLoopbackTls tls = TLoopbackTls());
  ~TLoopbackServer();

  int Port() const { return FPort; }
  /// "http://127.0.0.1:<port>" or "https://..." with the host given.
  QString Url(const QString& path, const QString& host = QStringLiteral("127.0.0.1")) const;
  QList<TLoopbackRequest> Requests() const;

  /// A complete response with Content-Length (or without one, with the
  /// connection's end marking the body's end).
  static QByteArray Reply(int status, const QByteArray& body, const QList<QByteArray>& headers = {},
                          bool withLength = true);

private:
  void Run();
  void Serve(int fd);

  THandler FHandler;
  TLoopbackTls FTls;
  void* FCtx = nullptr;  // SSL_CTX*, or null for plain http
  int FListen = -1;
  int FPort = 0;
  std::atomic<bool> FStop{false};
  mutable std::mutex FLock;  // guards FRequests
  QList<TLoopbackRequest> FRequests;
  std::thread FThread;
};
