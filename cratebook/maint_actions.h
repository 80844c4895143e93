#pragma once

// The Tools menu's maintenance items that need no dialog of their own:
// rebuilding the tag cache, checking and backing up the SQLite database and
// removing dangling sidecar files, plus the hook-up of every validation and
// maintenance item to the library window's menu. Main thread.

#include <QString>
#include <functional>

class QWidget;
class TLibraryFrm;

/// Asks for a folder (true and the folder on OK) or a file to save to.
using TPathPicker = std::function<bool(QString& path)>;

/// "Rebuild tag cache": asks, then reads every track again with a progress
/// window that stops the work when closed.
void RebuildTagCacheClick(QWidget* parent);
/// "Analyze and optimize database".
void DatabaseCheckClick();
/// "Backup database...": picker defaults to a save dialog for "*.db".
void BackupDatabaseClick(QWidget* parent, const TPathPicker& picker = {});
/// "Cleanup metadata files": picker defaults to the folder picker.
void CleanupMetadataClick(const TPathPicker& picker = {});

/// Connects the Tools menu's validation and maintenance items of the
/// window ("Check music tracks...", the cleanups, the rebuild, the database
/// tools, the conversion and the sidecar cleanup) and enables them.
void ConnectMaintenanceMenu(TLibraryFrm& window);
