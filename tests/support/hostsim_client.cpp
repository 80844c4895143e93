/*
 * Runs the substitute host as a child QProcess, with its log and optional script kept in this
 * object's temporary folder, and reads back what it logged. Start writes the script, builds the
 * arguments and keeps the window handle it gets back. Entries reparses the whole log on every
 * call, so Received, Answers and WaitForEntries each see the log as it stands at that moment. The
 * destructor calls Stop.
 */
#include "support/hostsim_client.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QJsonDocument>
#include <QtTest/QTest>

#include "support/child_process.h"

THostSimClient::THostSimClient(const QJsonObject& script, const QString& dataFolder)
    : FScript(script), FDataFolder(dataFolder) {}

THostSimClient::~THostSimClient() { Stop(); }

bool THostSimClient::Start() {
  // Entries reads this same hostsim.log path, so the log goes into the temporary folder whether or
  // not a script is given.
  QStringList args{QStringLiteral("--log"), FDir.filePath(QStringLiteral("hostsim.log"))};
  if (!FScript.isEmpty()) {
    QFile f(FDir.filePath(QStringLiteral("script.json")));
    if (!f.open(QIODevice::WriteOnly)) return false;
    f.write(QJsonDocument(FScript).toJson());
    args << QStringLiteral("--script") << f.fileName();
  }
  if (!FDataFolder.isEmpty()) args << QStringLiteral("--data") << FDataFolder;
  FHandle = StartWithHandle(FProcess, QStringLiteral(HOSTSIM_PATH), args);
  return FHandle != 0;
}

void THostSimClient::Stop() {
  // A host that was never started, or has already stopped, is left alone, so the destructor's call
  // after a test's own Stop does nothing.
  if (FProcess.state() == QProcess::NotRunning) return;
  FProcess.kill();
  FProcess.waitForFinished(5000);
}

QList<QJsonObject> THostSimClient::Entries() const {
  QList<QJsonObject> out;
  QFile f(FDir.filePath(QStringLiteral("hostsim.log")));
  if (!f.open(QIODevice::ReadOnly)) return out;
  for (const QByteArray& line : f.readAll().split('\n'))
    if (!line.isEmpty()) out.append(QJsonDocument::fromJson(line).object());
  return out;
}

QList<QJsonObject> THostSimClient::Received() const {
  QList<QJsonObject> out;
  for (const QJsonObject& e : Entries())
    if (e.contains(QStringLiteral("msg"))) out.append(e);
  return out;
}

QList<QJsonObject> THostSimClient::Answers() const {
  QList<QJsonObject> out;
  for (const QJsonObject& e : Entries())
    if (e.contains(QStringLiteral("answer"))) out.append(e);
  return out;
}

bool THostSimClient::WaitForEntries(int count, int timeoutMs) const {
  // Entries rereads the whole log on each poll, and entries of every kind count toward count.
  return QTest::qWaitFor([&] { return Entries().size() >= count; }, timeoutMs);
}

QByteArray THostSimClient::Data(const QJsonObject& entry) {
  return QByteArray::fromHex(entry.value(QStringLiteral("data")).toString().toLatin1());
}

QByteArray THostSimClient::FileContent(const QJsonObject& entry) {
  return QByteArray::fromBase64(entry.value(QStringLiteral("fileContent")).toString().toLatin1());
}
