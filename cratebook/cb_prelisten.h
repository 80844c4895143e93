#pragma once

// Cratebook's prelisten: the device manager and the stream manager the
// prelisten window plays through, and the opener through which the library
// window and the track properties editor reach that window.
//
// Order: construct before the library window (the prelisten entries are
// enabled from the start), SetLibrary once it exists, destroy after it.
// Main thread.

#include <QObject>
#include <QPointer>
#include <QString>
#include <memory>

class IPrelistenTrackEnum;
class TAudio;
class TLibraryFrm;
class TStreamManager;

class TCratebookPrelisten : public QObject {
public:
  /// Makes the device manager (the process's Audio) and installs the opener.
  TCratebookPrelisten();
  /// Closes an open prelisten window, clears the opener and frees the audio
  /// objects.
  ~TCratebookPrelisten() override;
  TCratebookPrelisten(const TCratebookPrelisten&) = delete;
  TCratebookPrelisten& operator=(const TCratebookPrelisten&) = delete;

  /// The window whose profile, mute state and handle the prelisten uses;
  /// its close closes the prelisten window first, before the profile goes.
  void SetLibrary(TLibraryFrm* library);

protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

private:
  void Open(const QString& fileName, IPrelistenTrackEnum* tracks);
  static void CloseWindow();

  std::unique_ptr<TAudio> FAudio;
  std::unique_ptr<TStreamManager> FStreams;
  QPointer<TLibraryFrm> FLibrary;
};
