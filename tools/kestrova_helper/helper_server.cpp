/*
 * Runs the helper's side of a request protocol with one owner window. Start accepts the handle
 * from "--info" only when that window belongs to the parent process. It then arms a parent-death
 * signal and a polling timer that end the helper along with its owner, creates the message
 * endpoint and posts the endpoint's handle to the owner. WndProc answers pings and accepts
 * WM_COPYDATA only from the owner with a well-formed payload. The job then runs on a later
 * event-loop pass, and any reply goes back over a local socket that the owner's process serves.
 */
#include "kestrova_helper/helper_server.h"

#include <QCoreApplication>
#include <QTimer>
#include <csignal>
#include <cstdio>
#include <sys/prctl.h>
#include <unistd.h>

#include "platform/winmsg/local_socket.h"
#include "store/TaggerExternal.h"
#include "store/kv_helper.h"
#include "store/kv_pipes.h"

namespace {

constexpr unsigned kOwnerCheckMs = 250;
constexpr unsigned kPipeConnectMs = 1000;
constexpr unsigned kReplyWriteMs = 5000;

// Kept as a volatile sig_atomic_t because the signal handler reads it.
volatile sig_atomic_t GOwnerPid = 0;

// The parent-death signal also comes when only the thread that started us
// ends; the process is gone only when we were handed to another parent.
void OnParentDeath(int) {
  if (getppid() != pid_t(GOwnerPid)) _exit(0);
}

}  // namespace

THelperServer::THelperServer(TJob job) : FJob(std::move(job)) {}

THelperServer::~THelperServer() = default;

HWND THelperServer::Wnd() const { return FWnd ? FWnd->Handle() : 0; }

bool THelperServer::Start(const QStringList& args, QString& error) {
  const qsizetype i = args.indexOf(QStringLiteral("--info"));
  bool ok = false;
  // A missing argument, non-digits or a value past 32 bits leave ok false, and a handle of 0 is
  // refused as well.
  if (i >= 0 && i + 1 < args.size()) FOwner = args.at(i + 1).toUInt(&ok);
  if (!ok || FOwner == 0) {
    error = QStringLiteral("usage: kestrova_helper --info <window handle>");
    return false;
  }
  FOwnerPid = GetWindowProcessId(FOwner);
  if (FOwnerPid == 0 || FOwnerPid != getppid()) {
    error = QStringLiteral("the window %1 (of process %2) is not our parent's (%3)").arg(FOwner).arg(FOwnerPid).arg(getppid());
    return false;
  }
  GOwnerPid = FOwnerPid;
  // The handler is installed before prctl asks for SIGUSR1, because that signal's default action
  // would end the process without the handler's check.
  std::signal(SIGUSR1, OnParentDeath);
  prctl(PR_SET_PDEATHSIG, SIGUSR1);
  // The parent may have died before the signal was asked for.
  if (getppid() != FOwnerPid) {
    error = QStringLiteral("the owner has ended");
    return false;
  }
  FWnd = std::make_unique<TWinMsgEndpoint>(QLatin1String(kHelperWindowClass), [this](TMessage& m) { WndProc(m); });
  FWatch = std::make_unique<QTimer>();
  QObject::connect(FWatch.get(), &QTimer::timeout, [this] { CheckOwner(); });
  FWatch->start(kOwnerCheckMs);
  PostMessage(FOwner, kHelperAnnounce, WPARAM(FWnd->Handle()), 0);
  return true;
}

void THelperServer::CheckOwner() {
  if (getppid() != FOwnerPid || !IsWindow(FOwner)) QCoreApplication::quit();
}

void THelperServer::WndProc(TMessage& m) {
  if (m.Msg == kHelperPing) {
    m.Result = kHelperAlive;
    return;
  }
  if (m.Msg != WM_COPYDATA) return;
  QStringList fields;
  // Only our owner may ask (the layer vouches for Sender and SenderPid).
  if (m.Sender != FOwner || m.SenderPid != FOwnerPid ||
      !ParseRequest(m.CopyData->DwData, m.CopyData->Data, fields)) {
    // Refused and malformed requests answer 1 and start no work.
    m.Result = 1;
    return;
  }
  m.Result = kHelperAccepted;
  // The work runs after the answer, so the sender's wait stays short.
  QTimer::singleShot(0, [this, command = m.CopyData->DwData, fields] {
    // A nullopt sends nothing, but an empty array is still passed to Reply.
    if (const std::optional<QByteArray> reply = FJob(command, fields)) Reply(*reply);
  });
}

bool THelperServer::ParseRequest(uint64_t command, const QByteArray& payload, QStringList& fields) {
  switch (command) {
    case hcReadTag:
    case hcReadTagPicture:
    case hcReadProperties: {
      QString text;
      if (payload.size() < 2 || !RecordText(payload, text) || text.back() != QChar(0)) return false;
      // The field is the text before its first NUL, so "a.flac" followed by a NUL gives "a.flac".
      fields = {text.left(text.indexOf(QChar(0)))};
      return true;
    }
    case hcWriteTag: {
      QList<QByteArray> records;
      // A write needs exactly kWriteRequestRecords records, each valid text, and one bad record
      // rejects the whole request.
      if (!SplitRecords(payload, records) || records.size() != kWriteRequestRecords) return false;
      QStringList out;
      for (const QByteArray& r : records) {
        QString text;
        if (!RecordText(r, text)) return false;
        out.append(text);
      }
      fields = out;
      return true;
    }
    default:
      return false;
  }
}

void THelperServer::Reply(const QByteArray& bytes) {
  // The pipe must be served by the owner process itself.
  const QString path = PrivateSocketPath(HelperPipeName(FOwner));
  const int fd = path.isEmpty() ? -1 : ConnectLocal(path, DeadlineAfterMs(kPipeConnectMs), FOwnerPid);
  // Failures here are only logged, so the owner gets no reply for this request.
  if (fd < 0) {
    std::fprintf(stderr, "kestrova_helper: cannot reach the pipe of window %u\n", FOwner);
    return;
  }
  if (!WriteAll(fd, bytes.constData(), size_t(bytes.size()), DeadlineAfterMs(kReplyWriteMs)))
    std::fprintf(stderr, "kestrova_helper: reply not written\n");
  close(fd);
}
