// Test main shared by every area: a Qt application object exists for the
// whole run (offscreen platform for GUI tests), and the calling thread is the
// main thread of the suite's dispatch queue.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>

#ifdef SUITE_GUI_TEST_MAIN
#include <QApplication>
using TTestApp = QApplication;
#else
#include <QCoreApplication>
using TTestApp = QCoreApplication;
#endif

#include "foundation/hx_mainthread.h"
#include "foundation/hx_thread.h"

int main(int argc, char** argv) {
  // Discovery runs the binary outside CTest's environment too.
  if (std::getenv("QT_QPA_PLATFORM") == nullptr) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  ::testing::InitGoogleTest(&argc, argv);
  TTestApp app(argc, argv);
  MarkMainThread();
  const int rc = RUN_ALL_TESTS();
  // As the programs do: a terminator still running at exit would wake the
  // main thread's waiters after their statics are gone.
  if (!FinishBackgroundTerminators(std::chrono::seconds(30)))
    std::fprintf(stderr, "Background thread terminators still running at exit\n");
  CheckSynchronize();
  return rc;
}
