// Prints what this build of the suite contains and checks that the shared
// start-up runs on this machine.
#include <QCoreApplication>
#include <cstdio>

#include "foundation/hx_mainthread.h"

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  MarkMainThread();
  std::printf("Kestrova suite %s\n", SUITE_VERSION);
  std::printf("shared code: foundation\n");
  return 0;
}
