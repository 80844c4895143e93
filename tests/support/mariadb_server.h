#pragma once

#include <QString>
#include <optional>

#include "platform/sql_mariadb.h"

/// The MariaDB server that scripts/test-mariadb starts for a test run,
/// announced through SUITE_TEST_MARIADB_* environment variables.
struct TMariaDbTestServer {
  QString Host;      // loopback address
  unsigned Port = 0;
  QString Socket;    // local socket of the same server
  QString User;      // may create and drop databases
  QString Password;
  QString Database;  // created for this run; tests prefix their own with it
};

/// The server of this run, or nothing when none was started.
std::optional<TMariaDbTestServer> MariaDbTestServer();

/// Connection options for the server, without a database.
TMariaDbOptions MariaDbOptionsOf(const TMariaDbTestServer& server);

/// A database name no other test process of this run uses.
QString UniqueMariaDbName(const TMariaDbTestServer& server);

/// Drops a database a test created on the server, if it exists.
void DropMariaDbDatabase(const TMariaDbTestServer& server, const QString& name);

/// Skips the current test when no server runs, or fails it under CI=true,
/// where a missing server is an error. Use as the first statement of a test
/// or SetUp: SKIP_WITHOUT_MARIADB(server);
#define SKIP_WITHOUT_MARIADB(server)                                                            \
  if (!(server)) {                                                                              \
    if (qEnvironmentVariable("CI") == QLatin1String("true"))                                   \
      FAIL() << "no MariaDB server for the MySQL cases (CI=true); run them through scripts/test"; \
    GTEST_SKIP() << "no MariaDB server (start the tests through scripts/test-mariadb)";         \
  }
