// A second process for the window-message tests: registers one window,
// prints "handle=<n>" and answers as the tests expect.
#include <QCoreApplication>
#include <QTimer>
#include <cstdio>
#include <memory>
#include <thread>
#include <unistd.h>

#include "platform/winmsg/winmsg.h"
#include "winmsg_peer_protocol.h"

namespace {

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  int sleeps = 0;
  int64_t lastSeq = -1;
  bool inOrder = true;
  std::unique_ptr<TWinMsgEndpoint> ep;
  ep = std::make_unique<TWinMsgEndpoint>(QLatin1String(kPeerClass), [&](TMessage& m) {
    switch (m.Msg) {
      case kPeerAdd:
        m.Result = m.WParam + m.LParam;
        break;
      case kPeerSleep:
        ++sleeps;
        std::this_thread::sleep_for(std::chrono::milliseconds(m.LParam));
        m.Result = 1;
        break;
      case kPeerSleepCount:
        m.Result = sleeps;
        break;
      case kPeerSeq:
        if (m.WParam != lastSeq + 1) inOrder = false;
        lastSeq = m.WParam;
        break;
      case kPeerSeqState:
        m.Result = inOrder ? lastSeq : -1;
        break;
      case kPeerWhoSent:
        m.Result = m.SenderPid;
        break;
      case kPeerDestroy:
        QTimer::singleShot(0, [&] { ep.reset(); });
        break;
      case kPeerExitNow:
        _exit(3);
      case kPeerPostBack:
        // Answer later, to the window named in lParam.
        QTimer::singleShot(0, [w = HWND(m.LParam), v = m.WParam] { PostMessage(w, kPeerPostBack, v + 1, 0); });
        break;
      case WM_COPYDATA: {
        const TCopyData copy = *m.CopyData;
        m.Result = Fnv1a(copy.DwData, copy.Data);
        // Echo the record to the verified sender, once this send is answered.
        if (m.Sender) {
          const HWND back = m.Sender, self = ep->Handle();
          QTimer::singleShot(0, [back, self, copy] {
            LRESULT r = 0;
            SendCopyDataTimeout(back, self, {copy.DwData + 1, copy.Data}, SMTO_BLOCK, 2000, &r);
          });
        }
        break;
      }
      default:
        break;
    }
  });
  std::printf("handle=%u\n", ep->Handle());
  std::fflush(stdout);
  // Ends with its parent test: stdin closes when the test lets go of it.
  QTimer watch;
  QObject::connect(&watch, &QTimer::timeout, [] {
    if (getppid() == 1) QCoreApplication::quit();
  });
  watch.start(200);
  return app.exec();
}
