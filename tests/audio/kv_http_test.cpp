#include "audio/kv_http.h"

#include <QFile>
#include <gtest/gtest.h>
#include <openssl/ssl.h>

#include <chrono>
#include <thread>

#include "loopback_server.h"
#include "support/temp_dir.h"
#include "support/test_printers.h"

namespace {

/// Runs the request and returns the error it failed with; fails the test
/// when it succeeded.
template <typename F>
EHttpError Failure(F&& request) {
  // The exception is caught by its exact type, so any other exception escapes and fails the test.
  try {
    request();
  } catch (const EHttpError& e) {
    return e;
  }
  // On success, returns an empty heNetwork error after recording the failure, so the caller's Kind
  // checks fail as well.
  ADD_FAILURE() << "the request succeeded";
  return EHttpError(QString(), heNetwork);
}

// Answers every request with 200 and the five-byte body "hello".
void Ok(const TLoopbackRequest&, TLoopbackConnection& c) { c.Send(TLoopbackServer::Reply(200, "hello")); }

TEST(HttpClient, GetsWithTheSharedSettings) {
  TLoopbackServer server(&Ok);
  auto client = NewHttpClient();
  EXPECT_EQ(client->ConnectTimeoutMs, 25000);
  EXPECT_EQ(client->ReadTimeoutMs, 25000);
  EXPECT_TRUE(client->HandleRedirects);
  const THttpResponse r = client->Get(server.Url("/x"));
  EXPECT_EQ(r.StatusCode, 200);
  EXPECT_EQ(r.Body, QByteArrayLiteral("hello"));
  EXPECT_TRUE(r.Headers.contains(QByteArrayLiteral("Content-Length: 5")));
  ASSERT_EQ(server.Requests().size(), 1);
  EXPECT_EQ(server.Requests()[0].Header("User-Agent"),
            QByteArrayLiteral("Mozilla/5.0 (compatible; MSIE 9.0; Windows NT 6.1; Trident/5.0)"));
  // The default requests must not carry a Proxy-Connection header.
  EXPECT_TRUE(server.Requests()[0].Header("Proxy-Connection").isEmpty());
  // FreeHttpClient takes the pointer by reference and clears it.
  FreeHttpClient(client);
  EXPECT_EQ(client, nullptr);
}

TEST(HttpClient, PostsTheBodyAndReportsAnErrorStatusWithItsReply) {
  TLoopbackServer server([](const TLoopbackRequest& req, TLoopbackConnection& c) {
    c.Send(req.Path == "/bad" ? TLoopbackServer::Reply(404, "no such export") : TLoopbackServer::Reply(200, "ok"));
  });
  auto client = NewHttpClient();
  // The server must receive the 5000 bytes with no Expect header, in one exchange.
  const QByteArray body(5000, 'z');  // larger than the size at which a client may ask "Expect: 100-continue"
  EXPECT_EQ(client->Post(server.Url("/up"), body).Body, QByteArrayLiteral("ok"));
  EXPECT_EQ(server.Requests()[0].Method, QByteArrayLiteral("POST"));
  EXPECT_EQ(server.Requests()[0].Body, body);
  EXPECT_TRUE(server.Requests()[0].Header("Expect").isEmpty());

  const EHttpError e = Failure([&] { client->Post(server.Url("/bad"), "x"); });
  EXPECT_EQ(e.Kind(), heHttpStatus);
  EXPECT_EQ(e.HttpStatus(), 404);
  // The message is the reply's status line, and the body is kept apart as ReplyText.
  EXPECT_EQ(e.Message(), QStringLiteral("HTTP/1.1 404 Test"));
  EXPECT_EQ(e.ReplyText(), QByteArrayLiteral("no such export"));
}

TEST(HttpClient, AnswersAnAuthenticationRequestFromTheUrl) {
  TLoopbackServer server([](const TLoopbackRequest& req, TLoopbackConnection& c) {
    // A request without credentials gets 401 with a Basic challenge, so a successful body proves a
    // second, authorized request was made.
    c.Send(req.Header("Authorization").isEmpty()
               ? TLoopbackServer::Reply(401, "", {"WWW-Authenticate: Basic realm=\"t\""})
               : TLoopbackServer::Reply(200, "in"));
  });
  // The credentials exist only in the URL's user:pw part; the client must build the header from
  // them.
  const QString url = server.Url("/p").replace("127.0.0.1", "user:pw@127.0.0.1");
  EXPECT_EQ(NewHttpClient()->Get(url).Body, QByteArrayLiteral("in"));
  EXPECT_EQ(server.Requests().last().Header("Authorization"), QByteArrayLiteral("Basic dXNlcjpwdw=="));
}

// Serves /hop/<n> as a redirect to the next hop and /end as the target.
class Redirects : public ::testing::Test {
protected:
  // Answers with the method and body it received, so a test can see what a redirect forwarded.
  TLoopbackServer Other{[](const TLoopbackRequest& req, TLoopbackConnection& c) {
    c.Send(TLoopbackServer::Reply(200, req.Method + " " + req.Body));
  }};
  TLoopbackServer Server{[this](const TLoopbackRequest& req, TLoopbackConnection& c) {
    // "/away/307" splits into "", "away" and "307"; value() yields empty for missing parts.
    const QList<QByteArray> parts = req.Path.split('/');  // "", kind, arg
    const QByteArray kind = parts.value(1);
    if (kind == "loop") c.Send(TLoopbackServer::Reply(302, "", {"Location: /loop"}));
    else if (kind == "rel") c.Send(TLoopbackServer::Reply(302, "", {"Location: /end"}));
    else if (kind == "same") c.Send(TLoopbackServer::Reply(307, "", {"Location: /end"}));
    else if (kind == "ftp") c.Send(TLoopbackServer::Reply(302, "", {"Location: ftp://127.0.0.1/x"}));
    else if (kind == "away")  // /away/<status>
      c.Send(TLoopbackServer::Reply(parts.value(2).toInt(), "",
                                    {"Location: " + Other.Url("/end").toUtf8()}));
    else c.Send(TLoopbackServer::Reply(200, req.Method + " " + req.Body));
  }};
};

TEST_F(Redirects, AreFollowedWithoutTheCallersHelp) {
  const THttpResponse r = NewHttpClient()->Get(Server.Url("/rel"));
  EXPECT_EQ(r.Body, QByteArrayLiteral("GET "));
  // The relative Location is resolved against the server, and the response reports the final URL.
  EXPECT_EQ(r.Url, Server.Url("/end"));

  auto client = NewHttpClient();
  client->HandleRedirects = false;
  // With HandleRedirects off, the 302 comes back as a normal response instead of an error.
  EXPECT_EQ(client->Get(Server.Url("/rel")).StatusCode, 302);
}

TEST_F(Redirects, StopAtTheLimitAndAtOtherProtocols) {
  auto client = NewHttpClient();
  client->RedirectMaximum = 3;
  EXPECT_EQ(Failure([&] { client->Get(Server.Url("/loop")); }).Kind(), heRedirect);
  // RedirectMaximum 3 allows the first request plus three follows; the next redirect raises
  // heRedirect.
  EXPECT_EQ(Server.Requests().size(), 4);

  const EHttpError ftp = Failure([&] { client->Get(Server.Url("/ftp")); });
  EXPECT_EQ(ftp.Kind(), heProtocol);
  // Schemes other than HTTP are refused both as a starting URL and as a redirect target.
  for (const char* url : {"ftp://127.0.0.1/x", "file:///etc/passwd", "gopher://127.0.0.1/"})
    EXPECT_EQ(Failure([&] { client->Get(QString::fromLatin1(url)); }).Kind(), heProtocol) << url;
}

TEST_F(Redirects, CarryABodyOnlyToTheSameHost) {
  struct TCase {
    int Status;
    bool Reaches;         // the other server is asked
    QByteArray Answer;    // what it saw
  };
  const TCase cases[] = {
      {303, true, "GET "}, {302, true, "GET "}, {301, true, "GET "}, {307, false, {}}, {308, false, {}},
  };
  for (const TCase& c : cases) {
    const QString url = Server.Url("/away/" + QString::number(c.Status));
    const qsizetype before = Other.Requests().size();
    if (c.Reaches) {
      EXPECT_EQ(NewHttpClient()->Post(url, "secret").Body, c.Answer) << c.Status;
    } else {
      EXPECT_EQ(Failure([&] { NewHttpClient()->Post(url, "secret"); }).Kind(), heRedirect) << c.Status;
    }
    // A refused redirect must not reach the other server at all.
    EXPECT_EQ(Other.Requests().size() - before, c.Reaches ? 1 : 0) << c.Status;
  }
  // A GET goes anywhere with any redirect status.
  EXPECT_EQ(NewHttpClient()->Get(Server.Url("/away/307")).Body, QByteArrayLiteral("GET "));
}

TEST_F(Redirects, StreamABodyFromItsPositionAndAgainAfterASameHostRedirect) {
  TTestDir dir;
  // A body of 3 MiB + 7 with a repeating byte pattern needs several reads, so any lost or
  // reordered chunk changes the result.
  QByteArray body(3 * 1024 * 1024 + 7, '\0');  // several read calls' worth
  for (qsizetype i = 0; i < body.size(); ++i) body[i] = char(i * 7 % 251);
  QFile file(dir.Write("body", "skip" + body));
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  // Upload starts at the file's current position, so the "skip" prefix is never sent.
  ASSERT_TRUE(file.seek(4));
  const THttpResponse r = NewHttpClient()->PostStream(Server.Url("/same"), file);
  EXPECT_TRUE(r.Body == "POST " + body);
  ASSERT_EQ(Server.Requests().size(), 2);
  EXPECT_TRUE(Server.Requests()[0].Body == body);
  // The 307 to the same host resends the whole body, so the client must rewind to the starting
  // position rather than to byte 0.
  EXPECT_TRUE(Server.Requests()[1].Body == body);

  // The body never goes to another host, streamed or not.
  ASSERT_TRUE(file.seek(4));
  EXPECT_EQ(Failure([&] { NewHttpClient()->PostStream(Server.Url("/away/307"), file); }).Kind(), heRedirect);
  EXPECT_TRUE(Other.Requests().isEmpty());
}

TEST_F(Redirects, AreNotFollowedWhenTheUrlCarriesAPassword) {
  const QString url = Server.Url("/away/302").replace("127.0.0.1", "user:pw@127.0.0.1");
  // Even a 302 is not followed when the URL holds a password, so the credentials stay with the
  // first server.
  EXPECT_EQ(Failure([&] { NewHttpClient()->Get(url); }).Kind(), heRedirect);
  EXPECT_TRUE(Other.Requests().isEmpty());
}

TEST(HttpClient, CapsTheBodyAndCanRequireALength) {
  TLoopbackServer server([](const TLoopbackRequest& req, TLoopbackConnection& c) {
    // The last argument adds Content-Length only for /len, so /nolen forces reading to the end.
    c.Send(TLoopbackServer::Reply(200, QByteArray(20, 'b'), {}, req.Path == "/len"));
  });
  struct TCase {
    const char* Path;
    int64_t Max;
    bool RequireLength;
    int Kind;  // THttpErrorKind, or -1 for success
  };
  const TCase cases[] = {
      {"/len", 20, true, -1},       {"/len", 19, false, heTooLarge}, {"/nolen", 19, false, heTooLarge},
      {"/nolen", 0, false, -1},     {"/nolen", 0, true, heNoLength},
  };
  for (const TCase& c : cases) {
    auto client = NewHttpClient();
    client->MaxContentBytes = c.Max;
    client->RequireContentLength = c.RequireLength;
    const QString url = server.Url(QString::fromLatin1(c.Path));
    const QString name = QStringLiteral("%1 max %2 require %3").arg(c.Path).arg(c.Max).arg(c.RequireLength);
    if (c.Kind < 0) {
      EXPECT_EQ(client->Get(url).Body.size(), 20) << name.toStdString();
    } else {
      EXPECT_EQ(Failure([&] { client->Get(url); }).Kind(), c.Kind) << name.toStdString();
    }
  }
}

TEST(HttpClient, GivesUpOnAServerThatStopsSending) {
  TLoopbackServer server([](const TLoopbackRequest&, TLoopbackConnection& c) {
    // Promises 100 bytes but sends 4, then holds the connection open until the server shuts down.
    c.Send("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\npart");
    while (!c.Stopping()) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  });
  auto client = NewHttpClient();
  // The read wait is cut from 25 s to 300 ms, so the stall surfaces quickly as heTimeout.
  client->ReadTimeoutMs = 300;
  const EHttpError e = Failure([&] { client->Get(server.Url("/stall")); });
  EXPECT_EQ(e.Kind(), heTimeout);
  EXPECT_EQ(e.Message(), QStringLiteral("network timeout"));
}

TEST(HttpClient, VerifiesTlsPeers) {
  TTestDir dir;
  TTestCertificates certs(dir.Path());
  const QString good = certs.MakeServer("loopback", {"127.0.0.1", "localhost"});
  const QString otherHost = certs.MakeServer("elsewhere", {"elsewhere.example"});
  // The negative offsets leave this certificate already expired when the test runs.
  const QString expired = certs.MakeServer("expired", {"127.0.0.1"}, -30, -1);
  struct TCase {
    const char* Name;
    QString Cert;
    int MinVersion;
    bool TrustTestCa;
    bool Reached;
  };
  const TCase cases[] = {
      {"valid", good, 0, true, true},
      {"TLS 1.3 only", good, TLS1_3_VERSION, true, true},
      {"wrong host", otherHost, 0, true, false},
      {"expired", expired, 0, true, false},
      {"unknown authority", good, 0, false, false},
  };
  for (const TCase& c : cases) {
    // The options are the certificate, the minimum TLS version (0 for none) and a final value left
    // at 0.
    TLoopbackServer server(&Ok, {c.Cert, c.MinVersion, 0});
    auto client = NewHttpClient();
    // Without the test CA bundle, the good certificate's issuer is unknown and the handshake must
    // fail.
    if (c.TrustTestCa) client->CaBundleFile = certs.CaFile();
    if (c.Reached) {
      EXPECT_EQ(client->Get(server.Url("/")).Body, QByteArrayLiteral("hello")) << c.Name;
    } else {
      const EHttpError e = Failure([&] { client->Get(server.Url("/")); });
      EXPECT_EQ(e.Kind(), heCertificate) << c.Name << ": " << e.Detail().toStdString();
      EXPECT_EQ(e.Message(), QStringLiteral("missing or invalid SSL certificate")) << c.Name;
      // A rejected peer must fail before any request is sent, so the server records nothing.
      EXPECT_TRUE(server.Requests().isEmpty()) << c.Name;
    }
  }
}

}  // namespace
