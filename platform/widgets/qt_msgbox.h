#pragma once

/// Installs the message-box handler that shows real Qt boxes. Programs call
/// it once after creating their QApplication.
void InstallQtMessageBoxHandler();
