/*
 * Keeps five labels without a layout and positions them by hand from the column arithmetic the
 * painted rows use. A resize and a changed row width both end in place(), so the headings follow
 * either one.
 */
#include "view/pages/log/log_heading_row.h"

#include "view/pages/log/log_record_delegate.h"
#include "view/widgets/app_elided_label.h"

LogHeadingRow::LogHeadingRow(QWidget* parent) : QWidget(parent)
{
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    for (int i = 0; i < 5; ++i) {
        auto* label = new AppElidedLabel(QString(), this);
        label->setTone(AppElidedLabel::Tone::secondary);
        label->setBold(true);
        _labels << label;
    }
}

void LogHeadingRow::setTexts(const QList<QString>& texts)
{
    // A list shorter than five leaves the remaining headings empty, since value() returns an empty
    // string past the end.
    for (int i = 0; i < _labels.size(); ++i)
        _labels[i]->setText(texts.value(i));
}

QList<QString> LogHeadingRow::texts() const
{
    QList<QString> texts;
    for (const AppElidedLabel* label : _labels)
        texts << label->text();
    return texts;
}

void LogHeadingRow::setRowWidth(int width)
{
    if (_rowWidth == width)
        return;
    _rowWidth = width;
    place();
}

QSize LogHeadingRow::sizeHint() const { return {0, _labels.first()->heightForWidth(200)}; }

void LogHeadingRow::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    place();
}

void LogHeadingRow::place()
{
    // Until setRowWidth is called _rowWidth is -1 and the widget's own width counts; the minimum
    // keeps the columns inside the widget.
    const std::vector<LogRecordDelegate::Column> columns =
        LogRecordDelegate::tableColumns(_rowWidth >= 0 ? std::min(_rowWidth, width()) : width());
    for (int i = 0; i < _labels.size(); ++i)
        _labels[i]->setGeometry(columns[std::size_t(i)].x, 0, columns[std::size_t(i)].width, height());
}
