/*
 * Holds the building blocks the cards share, without any state of its own beyond the constant
 * field order. Widgets made here have no parent until the caller places them.
 */
#include "view/pages/battery_info_write/battery_write_layout.h"

#include <QGridLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "view/widgets/app_elided_label.h"

const QList<BatteryInfoWriteField>& BatteryWriteLayout::pageOrder()
{
    static const QList<BatteryInfoWriteField> kOrder = {
        BatteryInfoWriteField::bmsModel,       BatteryInfoWriteField::manufacturer,
        BatteryInfoWriteField::batteryModel,   BatteryInfoWriteField::productionTime,
        BatteryInfoWriteField::productionLotNumber, BatteryInfoWriteField::batterySerial,
    };
    return kOrder;
}

QWidget* BatteryWriteLayout::column(std::initializer_list<QWidget*> children, int spacing)
{
    // The box has a QVBoxLayout, which callers rely on when they cast its layout to add to it.
    auto* box = new QWidget;
    auto* layout = new QVBoxLayout(box);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(spacing);
    for (QWidget* child : children)
        layout->addWidget(child);
    return box;
}

QPushButton* BatteryWriteLayout::button(const char* name, const char* role)
{
    auto* b = new QPushButton;
    b->setObjectName(QString::fromLatin1(name));
    b->setProperty("appButton", QString::fromLatin1(role));
    return b;
}

void BatteryWriteLayout::setTextKeepingCursor(QLineEdit* edit, const QString& text)
{
    if (edit->text() != text)
        edit->setText(text);
}

void BatteryWriteLayout::relabel(QLineEdit* edit, const QString& label)
{
    edit->setAccessibleName(label);
    // The label is searched by object name under the input's parent, so the input must already
    // have one; if none is found, just the accessible name changes.
    if (auto* shown = edit->parentWidget()->findChild<AppElidedLabel*>(QStringLiteral("appInputLabel")))
        shown->setText(label);
}

void BatteryWriteLayout::placeCells(QGridLayout* grid, const QList<QWidget*>& shown, const QList<QWidget*>& all,
                                    ResponsiveLayout layout, Qt::Alignment alignment)
{
    const int columns = layout == ResponsiveLayout::mobile ? 1 : layout == ResponsiveLayout::tablet ? 2 : 3;
    for (QWidget* cell : all)
        grid->removeWidget(cell);
    grid->setSpacing(gridSpacing(layout));
    // A grid keeps the stretch of columns it no longer uses, so going from three columns to one
    // has to reset the other two to 0.
    for (int c = 0; c < 3; ++c)
        grid->setColumnStretch(c, c < columns ? 1 : 0);
    // Cells fill row by row: with two columns, index 4 lands in row 2, column 0.
    for (int i = 0; i < shown.size(); ++i)
        grid->addWidget(shown[i], i / columns, i % columns, alignment);
}
