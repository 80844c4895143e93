#pragma once

// The print window: the library's HTML page in a browser view, printed
// through the print dialog, previewed, or saved as a file; and the
// Library menu's Print that builds the page. Main thread.

#include <functional>

#include "cb_export.h"
#include "foundation/widgets/hx_formutils.h"
#include "foundation/widgets/hx_printpage.h"

class QPushButton;

class TPrintFrm : public TFormEx {
  Q_OBJECT
public:
  /// Asks for the file to save to; true and the name on OK.
  using TSavePicker = std::function<bool(QString& fileName)>;

  explicit TPrintFrm(QWidget* parent = nullptr);

  /// The address shown ("file:///" and the page's path).
  QString URL;
  /// Replaces the save dialog (tests).
  TSavePicker SavePicker;

  TPrintBrowser* wbPage = nullptr;
  QPushButton* btPrint = nullptr;
  QPushButton* btPreview = nullptr;
  QPushButton* btSave = nullptr;

  /// "Save": copies the page to the chosen file, replacing it.
  void SaveClick();
  void PrintClick();
  void PreviewClick();

protected:
  void showEvent(QShowEvent* event) override;
};

/// The print window on the page BuildPrintPage built with result, or the
/// error; nothing for a build that was cancelled.
void ShowPrintPage(TPrintResult result, const QString& error, QWidget* owner);
