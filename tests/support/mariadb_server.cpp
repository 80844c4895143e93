/*
 * Reads the run's MariaDB server from SUITE_TEST_MARIADB_* environment variables and derives
 * database names and connection options from it.
 */
#include "support/mariadb_server.h"

#include <QCoreApplication>
#include <atomic>

std::optional<TMariaDbTestServer> MariaDbTestServer() {
  const QString host = qEnvironmentVariable("SUITE_TEST_MARIADB_HOST");
  // Only the host variable decides whether a server exists; the other variables may be empty.
  if (host.isEmpty()) return std::nullopt;
  TMariaDbTestServer s;
  s.Host = host;
  s.Port = qEnvironmentVariable("SUITE_TEST_MARIADB_PORT").toUInt();
  s.Socket = qEnvironmentVariable("SUITE_TEST_MARIADB_SOCKET");
  s.User = qEnvironmentVariable("SUITE_TEST_MARIADB_USER");
  s.Password = qEnvironmentVariable("SUITE_TEST_MARIADB_PASSWORD");
  s.Database = qEnvironmentVariable("SUITE_TEST_MARIADB_DATABASE");
  return s;
}

QString UniqueMariaDbName(const TMariaDbTestServer& server) {
  static std::atomic<int> counter{0};
  // With Database "suite", pid 4321 and a third call, the name is "suite_4321_3"; the pid keeps
  // processes apart and the counter keeps names within one process apart.
  return QStringLiteral("%1_%2_%3").arg(server.Database).arg(QCoreApplication::applicationPid()).arg(++counter);
}

TMariaDbOptions MariaDbOptionsOf(const TMariaDbTestServer& server) {
  TMariaDbOptions o;
  o.Host = server.Host;
  o.Port = server.Port;
  o.User = server.User;
  o.Password = server.Password;
  return o;
}

void DropMariaDbDatabase(const TMariaDbTestServer& server, const QString& name) {
  TMariaDbConnection c;
  c.Open(MariaDbOptionsOf(server));
  c.ExecDirect(QStringLiteral("DROP DATABASE IF EXISTS `") + name + QLatin1Char('`'));
}
