/*
 * Builds a window with one row per parameter of the VST add-on handle: a slider plus a label
 * showing the add-on's display text and unit. Sliders map 0..1000 onto the parameter's 0..1 range.
 * Moving one writes the value back through the API and refreshes that row's label. With no API or
 * no parameters, a single note replaces the rows.
 */
#include "audio/widgets/frm_vstparam.h"

#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QSlider>
#include <algorithm>
#include <cmath>

#include "foundation/Bass_VST.h"

namespace {

// Slider positions across the 0..1 parameter range, so position 250 sends 0.25.
constexpr int kBarSteps = 1000;

/// A text field of the add-on, which may lack its 0 byte.
QString FieldText(const char* field, size_t size) {
  // qstrnlen stops at the field size when the 0 byte is missing, so the read stays inside the
  // array.
  return QString::fromLatin1(field, qsizetype(qstrnlen(field, size)));
}

}  // namespace

TFrmVSTParam::TFrmVSTParam(uint32_t H, const QString& caption, QWidget* parent) : QWidget(parent, Qt::Window), FH(H) {
  setObjectName(QStringLiteral("FrmVSTParam"));
  setWindowTitle(caption);
  auto* form = new QFormLayout(this);
  form->setFieldGrowthPolicy(QFormLayout::ExpandingFieldsGrow);
  const TBassVstApi* api = BassVstApi();
  const int count = api ? api->GetParamCount(FH) : 0;
  for (int i = 0; i < count; ++i) {
    TBassVstParamInfo info{};
    const bool named = api->GetParamInfo(FH, i, &info) != 0;
    // A row whose info query fails is named by its 1-based index.
    const QString name = named ? FieldText(info.Name, sizeof info.Name) : QString::number(i + 1);
    TParamUI ui;
    ui.Bar = new QSlider(Qt::Horizontal, this);
    ui.Bar->setObjectName(QStringLiteral("tbParam%1").arg(i));
    ui.Bar->setRange(0, kBarSteps);
    // Tag holds the parameter index so the shared BarChanged slot can tell which parameter moved.
    ui.Bar->setProperty("Tag", i);
    ui.Bar->setMinimumWidth(240);
    // The value is clamped, then rounded: 0.3337 becomes 334.
    ui.Bar->setValue(int(std::lround(std::clamp(api->GetParam(FH, i), 0.0f, 1.0f) * kBarSteps)));
    ui.Value = new QLabel(this);
    ui.Value->setObjectName(QStringLiteral("lbValue%1").arg(i));
    ui.Value->setMinimumWidth(ui.Value->fontMetrics().horizontalAdvance(QStringLiteral("0000000000")));
    auto* row = new QHBoxLayout;
    row->addWidget(ui.Bar, 1);
    row->addWidget(ui.Value);
    form->addRow(name, row);
    FUI.append(ui);
    // Runs after append because ShowValue rejects indexes not yet in FUI.
    ShowValue(i);
    // Connected after setValue, so building the row does not write the parameter back.
    connect(ui.Bar, &QSlider::valueChanged, this, &TFrmVSTParam::BarChanged);
  }
  if (count == 0) {
    auto* none = new QLabel(QStringLiteral("This plug-in has no parameters."), this);
    none->setObjectName(QStringLiteral("lbNoParams"));
    form->addRow(none);
  }
}

void TFrmVSTParam::BarChanged(int position) {
  const auto* bar = qobject_cast<QSlider*>(sender());
  const TBassVstApi* api = BassVstApi();
  if (!bar || !api) return;
  const int index = bar->property("Tag").toInt();
  api->SetParam(FH, index, float(position) / kBarSteps);
  ShowValue(index);
}

void TFrmVSTParam::ShowValue(int index) {
  const TBassVstApi* api = BassVstApi();
  if (!api || index < 0 || index >= FUI.size()) return;
  TBassVstParamInfo info{};
  // If the query fails, the label keeps its previous text.
  if (api->GetParamInfo(FH, index, &info))
    FUI[index].Value->setText((FieldText(info.Display, sizeof info.Display) + QLatin1Char(' ') +
                               FieldText(info.Unit, sizeof info.Unit)).trimmed());
}
