#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>

#include "platform/winmsg/winmsg.h"

/// Starts program (a peer that prints "handle=<n>" once its window is
/// registered) and waits up to timeoutMs for that line. Returns the handle,
/// 0 when the program did not start or print it. The process ends with the
/// QProcess object.
HWND StartWithHandle(QProcess& process, const QString& program, const QStringList& args = {},
                     int timeoutMs = 10000);
