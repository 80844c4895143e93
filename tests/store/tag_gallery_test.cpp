// Pictures of the tag-list dialogs and the chip control in every style, for
// a person to look at (SUITE_RENDER_DIR; run again with QT_SCALE_FACTOR=1.5).
#include <gtest/gtest.h>

#include <QComboBox>
#include <QFormLayout>
#include <QLineEdit>

#include "foundation/widgets/kv_styles.h"
#include "platform/widgets/style_manager.h"
#include "store/widgets/HxTagsList.h"
#include "store/widgets/frm_tagdelete.h"
#include "store/widgets/frm_taglist.h"
#include "store/widgets/frm_taglist_edit.h"
#include "support/render_png.h"
#include "support/temp_dir.h"

namespace tag_gallery_test {

namespace {

// Seven tags in the list file's format, with CRLF line ends. "Plain" has no Color line, so the
// pictures also show a tag without a colour.
const QByteArray kList =
    "[Rock]\r\nColor=255\r\n[Jazz]\r\nColor=16711680\r\n[Chill Out]\r\nColor=65280\r\n"
    "[Morning Show]\r\nColor=65535\r\n[Night]\r\nColor=4194304\r\n[Plain]\r\n[Lounge]\r\nColor=8421504\r\n";

TEST(TagGallery, TagDialogsInEveryStyle) {
  // Rendering is for a person to look at, so without an output folder the test skips rather than
  // fails.
  if (!RenderingRequested()) GTEST_SKIP() << "set SUITE_RENDER_DIR to write the pictures";
  TTestDir dir;
  const QString fn = dir.Write(QStringLiteral("tagslist.lst"), kList);
  // The colours are loaded once from the same file and shared by the delete dialog in every style.
  TTagColors colors = TKVTags::GetTagColors(fn);
  for (const QString& style : TStyleManager::StyleNames()) {
    // ApplyStyle takes its argument by non-const reference, so a copy is passed and the loop
    // variable is left alone.
    QString name = style;
    ASSERT_TRUE(ApplyStyle(name));
    // Spaces become underscores so that the style name can be part of a file name.
    const QString tag = QString(style).replace(QLatin1Char(' '), QLatin1Char('_'));

    TTagListEditFrm editor;
    editor.TagsFN = fn;
    editor.SelectedTags = QStringLiteral("Jazz\tNight");
    editor.ShowIncludeExclude = true;
    // PrepareShow is called before rendering so the list is filled and the stored selection shown,
    // and only then is a row made current.
    editor.PrepareShow();
    editor.LV->setCurrentRow(2);
    RenderToPng(&editor, QStringLiteral("taglist-") + tag);

    TKVTrackTags tags = TKVTags::LoadKVTrackTags(fn);
    TEditTagFrm edit(&tags, 1);
    RenderToPng(&edit, QStringLiteral("tagedit-") + tag);

    TTagDeleteFrm del({"Rock", "Jazz", "Night", "Plain"}, &colors);
    del.LV->item(1)->setSelected(true);
    RenderToPng(&del, QStringLiteral("tagdelete-") + tag);

    // A form that puts a wide and a fixed-width chip list next to a plain line edit, so their
    // frames and heights can be compared in each style.
    QWidget form;
    auto* layout = new QFormLayout(&form);
    auto* chips = new TTagsList;
    chips->SetTagsFN(fn);
    chips->SetColor(TStyleManager::GetStyleColor(scEdit));
    chips->SetTagsString(QStringLiteral("Rock\tJazz\tNight\tPlain"));
    chips->setMinimumWidth(320);
    auto* narrow = new TTagsList;
    narrow->SetTagsFN(fn);
    narrow->SetColor(TStyleManager::GetStyleColor(scEdit));
    // Only the narrow list gets a frame colour, so both framings show up in one picture.
    narrow->SetFrameColor(0x808080);
    narrow->SetTagsString(QStringLiteral("Morning Show\tChill Out\tLounge"));
    narrow->setFixedWidth(150);
    layout->addRow(QStringLiteral("Tags:"), chips);
    layout->addRow(QStringLiteral("Narrow:"), narrow);
    layout->addRow(QStringLiteral("Title:"), new QLineEdit(QStringLiteral("Edit for comparison")));
    RenderToPng(&form, QStringLiteral("tagchips-") + tag);
  }
  // Puts the system style back, so that tests run later in the same process do not inherit the
  // last style drawn.
  TStyleManager::SetSystemStyle();
}

}  // namespace

}  // namespace tag_gallery_test
