// Another program on a track database, as the host is one: its own SQLite
// with the engine's defaults. Opens the file named first, runs each further
// argument as SQL, prints the first column of every row on a line of its
// own, and closes; the exit code is SQLite's first error code, 0 for none.
// An argument "--wait" prints "waiting" and holds the connection open until
// a line comes on stdin: a program that had the file open all along.
#include <sqlite3.h>

#include <cstdio>
#include <cstring>

namespace {

int PrintFirstColumn(void*, int columns, char** values, char**) {
  if (columns > 0) std::printf("%s\n", values[0] ? values[0] : "NULL");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  sqlite3* db = nullptr;
  int rc = sqlite3_open_v2(argv[1], &db, SQLITE_OPEN_READWRITE, nullptr);
  if (rc == SQLITE_OK) sqlite3_busy_timeout(db, 10000);
  for (int i = 2; i < argc && rc == SQLITE_OK; ++i) {
    if (std::strcmp(argv[i], "--wait") == 0) {
      std::printf("waiting\n");
      std::fflush(stdout);
      char line[16];
      (void)std::fgets(line, sizeof line, stdin);
      continue;
    }
    char* error = nullptr;
    rc = sqlite3_exec(db, argv[i], &PrintFirstColumn, nullptr, &error);
    if (error) std::fprintf(stderr, "%s\n", error);
    sqlite3_free(error);
  }
  std::fflush(stdout);
  const int closed = sqlite3_close(db);
  return rc != SQLITE_OK ? rc : closed;
}
