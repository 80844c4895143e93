#pragma once

#include <QUrl>
#include <functional>

/// The help viewer: help topics are HTML pages, shown by the widgets side in
/// a help window. Main thread.

/// Shows the page (a local file URL, possibly with a fragment).
using THelpPageHandler = std::function<void(const QUrl& page)>;

/// Installs handler and returns the previous one.
THelpPageHandler SetHelpPageHandler(THelpPageHandler handler);

/// Shows page through the handler; false when none is installed.
bool ShowHelpPage(const QUrl& page);
