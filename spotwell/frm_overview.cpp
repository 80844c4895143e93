/*
 * Builds the "Ads Overview" dialog, together with the two helpers that both report windows use to
 * show and save a report. On the first show the dialog restores its place, makes one tree per grid
 * column and calls BuildOverviewReport, which fills each tree with bold block titles and their
 * child lines and also yields the HTML kept in HtmlReport. Opening the second tab writes that HTML
 * to a temporary page and loads it into the browser, and Save and Print work on HtmlReport.
 * ShowReportPage writes the page before showing it, and SaveReportAs asks for a file before
 * writing it.
 */
#include "frm_overview.h"

#include <QApplication>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QPushButton>
#include <QTabWidget>
#include <QTreeWidget>
#include <QUrl>
#include <QVBoxLayout>

#include "ad_settings.h"
#include "foundation/hx_errors.h"
#include "foundation/hx_msgbox.h"
#include "foundation/widgets/hx_formfonts.h"
#include "foundation/widgets/hx_possave.h"
#include "foundation/widgets/hx_printpage.h"
#include "platform/msgbox.h"
#include "platform/widgets/qt_filedialog.h"

using namespace Qt::StringLiterals;

namespace frm_overview {

const QColor kGrey(0x80, 0x80, 0x80);  // the total of a block without warnings
const QColor kRed(0xFF, 0x00, 0x00);   // the total of a block with a warning

}  // namespace frm_overview

using namespace frm_overview;

void ShowReportPage(TPrintBrowser& browser, const QString& page, const QString& html) {
  QString error;
  if (WriteReportPage(page, html, error)) {
    const QUrl url = QUrl::fromLocalFile(page);
    // The same address again only scrolls unless it is read anew.
    if (browser.source() == url)
      browser.reload();
    else
      browser.setSource(url, QTextDocument::HtmlResource);
    return;
  }
  MyMessageBox(u"Unable to save temp file. Error: "_s + error, u"Error"_s, MB_ICONERROR);
  // Whatever that file still holds belongs to an earlier report.
  browser.setHtml(html);
}

void SaveReportAs(QWidget* owner, const QString& html, const QString& suffix, const TReportSavePicker& picker) {
  QString target;
  // A set picker replaces the dialog; otherwise the dialog runs inside a lambda that is called on
  // the spot, so the result can be a const.
  const bool chosen = picker ? picker(target) : [&] {
    TFileDialog dialog(owner);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setNameFilter(u"HTML (*.%1)"_s.arg(suffix));
    dialog.setDefaultSuffix(suffix);
    // A cancelled dialog, or one that returns no file, counts as not chosen.
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return false;
    target = dialog.selectedFiles().first();
    return true;
  }();
  // An empty name also stops here, even when the picker returned true, so nothing is written.
  if (!chosen || target.isEmpty()) return;
  QString error;
  // Success is silent; only a failed write shows a message.
  if (!WriteReportPage(target, html, error))
    MyMessageBox(u"Unable to save file. Error: "_s + error, u"Error"_s, MB_ICONERROR);
}

// The overview's page lives under the user folder, while the media plan's page lives under the
// data folder.
QString OverviewTempPage() { return UserFolder() + u"Temp/ads2_tmp.htm"_s; }

TAdsOverviewFrm::TAdsOverviewFrm(TAdContext context, std::vector<TGridColumn> columns, QWidget* parent)
    : TFormEx(u"AdsOverviewFrm"_s, parent), FContext(std::move(context)), FColumns(std::move(columns)) {
  setWindowTitle(u"Ads Overview"_s);
  PageControl1 = new QTabWidget;
  PageControl1->setObjectName(u"PageControl1"_s);

  GP = new QWidget;
  GP->setObjectName(u"GP"_s);
  PageControl1->addTab(GP, u"Overview"_s);

  auto* printPage = new QWidget;
  printPage->setObjectName(u"TabSheet2"_s);
  WB = new TPrintBrowser;
  WB->setObjectName(u"WB"_s);
  WB->RootFolder = UserFolder();
  WB->setOpenLinks(false);
  btSave = new QPushButton(u"Save"_s);
  btSave->setObjectName(u"btSave"_s);
  btPrint = new QPushButton(u"Print"_s);
  btPrint->setObjectName(u"btPrint"_s);
  auto* printButtons = new QHBoxLayout;
  printButtons->addWidget(btSave);
  printButtons->addWidget(btPrint);
  printButtons->addStretch();
  auto* printLayout = new QVBoxLayout(printPage);
  printLayout->addWidget(WB, 1);
  printLayout->addLayout(printButtons);
  PageControl1->addTab(printPage, u"Print"_s);

  btClose = new QPushButton(u"Close"_s);
  btClose->setObjectName(u"btClose"_s);
  auto* bottom = new QHBoxLayout;
  bottom->addStretch();
  bottom->addWidget(btClose);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(PageControl1, 1);
  layout->addLayout(bottom);

  // PageChange acts only for index 1, the "Print" tab, so the temporary page is written only when
  // that tab is opened.
  connect(PageControl1, &QTabWidget::currentChanged, this, &TAdsOverviewFrm::PageChange);
  connect(btSave, &QPushButton::clicked, this, &TAdsOverviewFrm::SaveClick);
  connect(btPrint, &QPushButton::clicked, this, &TAdsOverviewFrm::PrintClick);
  // Close accepts, and done then stores the window position.
  connect(btClose, &QPushButton::clicked, this, &QDialog::accept);

  HxPosSave1 = new THxPosSave(this);
  // The overview alone keeps its place in the Spotwell user folder.
  HxPosSave1->IniFileName = UserFolder() + u"windowpos.ini"_s;
  HxPosSave1->Key = u"Ads.AdsOverwiew"_s;
  resize(DPISize(1000), DPISize(600));
}

void TAdsOverviewFrm::showEvent(QShowEvent* event) {
  TFormEx::showEvent(event);
  if (FShown) return;
  FShown = true;
  // An exception from the set-up is shown as a message, and the dialog stays open with whatever
  // was built before it.
  try {
    FormShow();
  } catch (const std::exception& e) {
    ShowErrorMessage(QString::fromUtf8(e.what()));
  }
}

void TAdsOverviewFrm::FormShow() {
  ApplyDefaultFormFont(this);
  HxPosSave1->RestorePos();
  EnsureFormOnScreen(this);
  // The trees must exist before BuildReport fills them.
  CreateTrees();
  BuildReport();
  // The "Overview" tab is selected; when it is already current, no currentChanged fires, so no
  // page is written yet.
  PageControl1->setCurrentIndex(0);
}

void TAdsOverviewFrm::CreateTrees() {
  auto* grid = new QGridLayout(GP);
  grid->setContentsMargins(0, 0, 0, 0);
  grid->setSpacing(ScaleDPI(2));
  // One tree is made per column, named Tree1, Tree2 and so on, and all columns get equal stretch
  // so they share the width evenly.
  for (size_t i = 0; i < FColumns.size(); ++i) {
    auto* tree = new QTreeWidget(GP);
    tree->setObjectName(u"Tree%1"_s.arg(i + 1));
    tree->setHeaderHidden(true);
    tree->setColumnCount(1);
    tree->setEditTriggers(QAbstractItemView::NoEditTriggers);
    tree->header()->setStretchLastSection(true);
    // Seven trees share the width: a long name gives way in its middle, so
    // the length at the end of the line stays in sight.
    tree->setTextElideMode(Qt::ElideMiddle);
    tree->setIndentation(ScaleDPI(12));
    grid->addWidget(tree, 0, int(i));
    grid->setColumnStretch(int(i), 1);
    Trees.push_back(tree);
  }
}

void TAdsOverviewFrm::BuildReport() {
  // One block tester per cell: a week of many block times takes a moment.
  QApplication::setOverrideCursor(Qt::WaitCursor);
  // The guard's destructor restores the cursor even when BuildOverviewReport throws and the
  // exception goes on to showEvent's catch.
  const struct TRestoreCursor {
    ~TRestoreCursor() { QApplication::restoreOverrideCursor(); }
  } restore;
  const TOverviewSources sources =
      TOverviewSources::FromContext(FContext, IsDefaultProfile() ? QString() : ProfileNameOf(GetSettingsPath()));
  const TOverviewReport report = BuildOverviewReport(FColumns, sources);
  // Only as many trees as both lists hold are filled; any extra tree keeps its earlier content.
  for (size_t i = 0; i < Trees.size() && i < report.Trees.size(); ++i) {
    QTreeWidget* tree = Trees[i];
    tree->clear();
    for (const TOverviewBlock& block : report.Trees[i]) {
      auto* root = new QTreeWidgetItem(tree, {block.Title});
      QFont bold = root->font(0);
      bold.setBold(true);
      root->setFont(0, bold);
      for (const TOverviewNode& node : block.Children) {
        auto* child = new QTreeWidgetItem(root, {node.Text});
        child->setToolTip(0, node.Text);
        // The value is kept in UserRole on the item; 1 turns the line grey, 2 turns it red, and
        // any other value keeps the default colour.
        child->setData(0, Qt::UserRole, node.Data);
        if (node.Data == 1) child->setForeground(0, kGrey);
        if (node.Data == 2) child->setForeground(0, kRed);
      }
      root->setExpanded(true);
    }
    if (tree->topLevelItemCount() > 0) tree->scrollToItem(tree->topLevelItem(0));
  }
  // HtmlReport is set last, so when building fails it stays empty and Print does nothing.
  HtmlReport = report.Html;
}

void TAdsOverviewFrm::PageChange(int index) {
  if (index != 1) return;
  // Each visit to the tab writes the page again, so a rebuilt report replaces the older one.
  ShowReportPage(*WB, OverviewTempPage(), HtmlReport);
}

// The overview saves with the suffix "htm", while the media plan uses "html".
void TAdsOverviewFrm::SaveClick() { SaveReportAs(this, HtmlReport, u"htm"_s, SavePicker); }

void TAdsOverviewFrm::PrintClick() {
  if (HtmlReport.isEmpty()) return;
  ShowPrintPreview(*WB->document(), this);
}

void TAdsOverviewFrm::done(int result) {
  HxPosSave1->SavePos();
  TFormEx::done(result);
}

void ShowAdsOverview(QWidget* owner, const std::vector<TGridColumn>& columns) {
  TAdsOverviewFrm form(ProcessAdContext(), columns, owner);
  form.exec();
}
