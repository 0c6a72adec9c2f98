#include "view/widgets/bms_silence_notice.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include "generated/app_localizations.h"
#include "view/app_theme.h"
#include "view/app_theme_context.h"
#include "view/widgets/app_icons.h"

BmsSilenceNotice::BmsSilenceNotice(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("bmsSilenceNotice"));
    setAttribute(Qt::WA_StyledBackground);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(10, 4, 12, 4);
    row->setSpacing(8);
    _icon = new QLabel(this);
    row->addWidget(_icon, 0, Qt::AlignVCenter);
    auto* lines = new QVBoxLayout;
    lines->setSpacing(0);
    _headline = new QLabel(headline(), this);
    _headline->setObjectName(QStringLiteral("bmsSilenceHeadline"));
    _headline->setTextFormat(Qt::PlainText);
    QFont bold = _headline->font();
    bold.setBold(true);
    _headline->setFont(bold);
    lines->addWidget(_headline);
    _detail = new QLabel(this);
    _detail->setObjectName(QStringLiteral("bmsSilenceDetail"));
    _detail->setTextFormat(Qt::PlainText);
    _detail->hide();
    lines->addWidget(_detail);
    row->addLayout(lines, 1);
    setAccessibleName(headline());
    setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
    hide();
    restyle();
}

QString BmsSilenceNotice::headline() { return tr2("The BMS does not answer", "BMS 无响应"); }

QString BmsSilenceNotice::headline(LiveDataState state)
{
    return state == LiveDataState::detached ? tr2("Not connected", "未连接") : headline();
}

void BmsSilenceNotice::setState(LiveDataState state)
{
    _state = state;
    const QString text = headline(state);
    if (_headline->text() != text) {
        _headline->setText(text);
        setAccessibleName(text);
    }
    if (!toolTip().isEmpty())
        setToolTip(text);
}

void BmsSilenceNotice::setDetail(const QString& detail)
{
    _detail->setText(detail);
    _detail->setVisible(!detail.isEmpty());
    setAccessibleDescription(detail);
}

QString BmsSilenceNotice::detail() const { return _detail->text(); }

QString BmsSilenceNotice::headlineText() const { return _headline->text(); }

void BmsSilenceNotice::setCompact(bool compact)
{
    _headline->setVisible(!compact);
    setToolTip(headline(_state));
}

void BmsSilenceNotice::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::StyleChange)
        restyle();
}

void BmsSilenceNotice::restyle()
{
    // Setting the style sheet sends a style change of its own.
    if (_restyling)
        return;
    _restyling = true;
    const QColor warning = AppThemeContext::appColors(this).warning;
    const QColor text = AppTheme::current().text;
    QColor tint = warning;
    tint.setAlphaF(AppTheme::current().isDark() ? 0.18 : 0.12);
    const QString sheet =
        QStringLiteral("#bmsSilenceNotice { background: %1; border: 1px solid %2; border-radius: 12px; }"
                       "#bmsSilenceHeadline { color: %2; } #bmsSilenceDetail { color: %3; }")
            .arg(tint.name(QColor::HexArgb), warning.name(), text.name());
    const QString applied = sheet + QString::number(devicePixelRatioF());
    if (applied != _appliedStyle) {
        _appliedStyle = applied;
        setStyleSheet(sheet);
        _icon->setPixmap(AppIcons::tinted(AppIcons::icon(AppGlyph::warning), warning, 18, devicePixelRatioF()));
    }
    _restyling = false;
}
