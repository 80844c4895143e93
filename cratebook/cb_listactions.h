#pragma once

// The library window's items that take tracks out (Send to player, Export,
// Export selected, Print) and the track operations of its list and Edit
// menus (Delete, Delete from disk, Copy and Move to folder, Rename, Move
// and Copy to library, Add and Remove tags, the lyrics viewer). Main
// thread.

#include <QSet>
#include <QString>
#include <cstdint>
#include <functional>

class QWidget;
class TLibraryFrm;

/// The questions these items ask; an empty function shows the real dialog.
/// Tests answer them instead.
struct TListPrompts {
  std::function<bool(QString& folder)> Folder;           // folder picker
  std::function<bool(QString& fileName)> ExportFile;     // save dialog of Export
  std::function<bool(int& position)> InsertPosition;     // "Send to playlist"
  std::function<bool(const QString& caption, QString& value)> Rename;
  std::function<bool(const QString& caption, QString& tags)> Tags;  // TAB-separated out
};
/// Installs prompts and returns the previous ones.
TListPrompts SetListPrompts(TListPrompts prompts);

/// Connects and enables the window's items.
void ConnectExportMenu(TLibraryFrm& w);
void ConnectTrackOperations(TLibraryFrm& w);

void SendToPlayerClick(TLibraryFrm& w);
void ExportClick(TLibraryFrm& w, bool selectedOnly);
/// Print (Library menu): PrintLibrary of the open library, with the listed
/// rows' ids when the list is filtered.
void PrintClick(TLibraryFrm& w);
/// Builds the library's print page (only the tracks of ids, when given) on a
/// worker under a progress window, then shows it in the print window, or
/// the error; nothing once cancelled.
void PrintLibrary(int libraryId, const QSet<int64_t>* ids, QWidget* owner, int count);

void DeleteClick(TLibraryFrm& w);
void DeleteFromDiskClick(TLibraryFrm& w);
void CopyToFolderClick(TLibraryFrm& w);
void MoveToFolderClick(TLibraryFrm& w);
void RenameClick(TLibraryFrm& w);
/// listIndex: the library's index in the window's LibraryList.
void MoveOrCopyToLibraryClick(TLibraryFrm& w, int listIndex, bool move);
void TagsClick(TLibraryFrm& w, bool add);
/// The lyrics of row; empty when it has none or is not loaded yet.
QString RowLyrics(TLibraryFrm& w, int row);
/// A click on the lyrics column of row: the viewer when it has lyrics.
void LyricsClick(TLibraryFrm& w, int row);
