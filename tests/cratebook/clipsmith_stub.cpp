// Stands in for the track editor: writes its arguments, one per line, to
// "<CLIPSMITH_STUB_DIR>/argv-<pid>.txt" and ends; with CLIPSMITH_STUB_WAIT
// set it first waits until a file of that name exists. The file appears
// whole (written aside, then renamed): a test polling for it never reads
// half of it.
#include <QCoreApplication>
#include <QFileInfo>
#include <QSaveFile>
#include <QThread>

int main(int argc, char** argv) {
  const QString dir = qEnvironmentVariable("CLIPSMITH_STUB_DIR");
  const QString wait = qEnvironmentVariable("CLIPSMITH_STUB_WAIT");
  QSaveFile out(dir + QStringLiteral("/argv-%1.txt").arg(QCoreApplication::applicationPid()));
  if (!out.open(QIODevice::WriteOnly)) return 2;
  for (int i = 1; i < argc; ++i) out.write(QByteArray(argv[i]) + '\n');
  if (!out.commit()) return 2;
  for (int i = 0; !wait.isEmpty() && !QFileInfo::exists(wait) && i < 1000; ++i) QThread::msleep(10);
  return 0;
}
