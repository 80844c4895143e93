// Stands in for the voice-track recorder: takes the dialog's handle as its
// only argument, asks it MSG_QUERY_READY, writes the answer (or "no
// answer") to the file FAKE_RECORDER_OUT names, then posts
// MSG_LOAD_TEMP_PLAYLIST as a finished recording does. Anything but one
// decimal argument ends it with 2.
#include <QCoreApplication>
#include <QFile>

#include "platform/winmsg/winmsg.h"
#include "platform/winmsg/winmsg_messages.h"

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  const QStringList args = app.arguments();
  bool ok = false;
  const HWND dialog = args.size() == 2 ? args[1].toUInt(&ok) : 0;
  QFile out(qEnvironmentVariable("FAKE_RECORDER_OUT"));
  if (!ok || !out.open(QIODevice::WriteOnly)) return 2;
  LRESULT answer = 0;
  const bool answered = SendMessageTimeout(dialog, MSG_QUERY_READY, 0, 0, SMTO_ABORTIFHUNG, 5000, &answer);
  out.write(answered ? QByteArray::number(answer) : QByteArrayLiteral("no answer"));
  out.close();
  return PostMessage(dialog, MSG_LOAD_TEMP_PLAYLIST, 1, 1) ? 0 : 1;
}
