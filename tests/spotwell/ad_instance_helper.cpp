// A copy of "Spotwell" for the single-instance tests: takes the guard for
// the user folder argv[1] and says on standard output what happened.
//   first:  "ends=<0|1>", then "message=<n>" for the first message
//           another copy sends (or "message=none" after 20 s)
//   second: "ends=<0|1>" and ends
#include <QCoreApplication>
#include <QTimer>
#include <cstdio>
#include <cstring>

#include "ad_instance.h"
#include "ad_settings.h"
#include "foundation/hx_mainthread.h"

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  MarkMainThread();
  if (argc < 3) return 2;
  SetUserFolder(QString::fromLocal8Bit(argv[1]));
  const bool first = std::strcmp(argv[2], "first") == 0;

  SetInstanceMessageHandler([](uint32_t msg, uint32_t wParam, uint32_t lParam) {
    std::printf("message=%u,%u,%u\n", msg, wParam, lParam);
    std::fflush(stdout);
    QCoreApplication::exit(0);
  });
  const bool ends = AcquireSingleInstance();
  std::printf("ends=%d\n", ends ? 1 : 0);
  std::fflush(stdout);
  if (!first || ends) {
    ReleaseSingleInstance();
    return 0;
  }
  QTimer::singleShot(20000, [] {
    std::printf("message=none\n");
    std::fflush(stdout);
    QCoreApplication::exit(0);
  });
  const int rc = app.exec();
  ReleaseSingleInstance();
  return rc;
}
