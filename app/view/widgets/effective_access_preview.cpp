#include "view/widgets/effective_access_preview.h"

#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

#include "generated/app_localizations.h"
#include "view/app_theme.h"
#include "view/widgets/access_chip_list.h"
#include "view/widgets/access_feature_name.h"

namespace {
QLabel* previewLabel(const QString& text, QWidget* parent, bool bold, bool muted)
{
    auto* l = new QLabel(text, parent);
    l->setTextFormat(Qt::PlainText);
    l->setWordWrap(true);
    QFont font = l->font();
    font.setBold(bold);
    l->setFont(font);
    if (muted)
        l->setStyleSheet(QStringLiteral("color: %1;").arg(AppTheme::current().colors.muted.name()));
    return l;
}
} // namespace

EffectiveAccessPreview::EffectiveAccessPreview(const EffectiveAccess& access, QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("access-effective-preview"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(14, 12, 14, 12);
    layout->setSpacing(6);
    layout->addWidget(previewLabel(tr2("Effective permissions", "最终授权预览"), this, true, false));
    layout->addWidget(previewLabel(tr2("Feature permissions", "功能权限"), this, false, true));
    _features = new AccessChipList(this);
    _features->setObjectName(QStringLiteral("previewFeatures"));
    layout->addWidget(_features);
    _noFeatures = previewLabel(tr2("No feature permissions granted", "暂无功能授权"), this, false, true);
    layout->addWidget(_noFeatures);
    layout->addWidget(previewLabel(tr2("Bluetooth name prefixes", "蓝牙名称前缀"), this, false, true));
    _prefixes = new AccessChipList(this);
    _prefixes->setObjectName(QStringLiteral("previewPrefixes"));
    layout->addWidget(_prefixes);
    _noPrefixes = previewLabel(tr2("No allowed prefixes", "无允许的前缀"), this, false, true);
    layout->addWidget(_noPrefixes);
    setAccess(access);
}

void EffectiveAccessPreview::setAccess(const EffectiveAccess& access)
{
    QStringList names;
    const AppLocalizations& l10n = AppLocalizations::of(this);
    for (AppFeature feature : allAppFeatures())
        if (access.features.contains(featureId(feature)))
            names << accessFeatureName(l10n, feature);
    _features->setChips(names);
    _features->setVisible(!names.isEmpty());
    _noFeatures->setVisible(names.isEmpty());
    _prefixes->setChips(access.blePrefixes);
    _prefixes->setVisible(!access.blePrefixes.isEmpty());
    _noPrefixes->setVisible(access.blePrefixes.isEmpty());
}

QStringList EffectiveAccessPreview::featureNames() const { return _features->texts(); }
QStringList EffectiveAccessPreview::prefixes() const { return _prefixes->texts(); }

void EffectiveAccessPreview::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const AppThemeData& theme = AppTheme::current();
    QColor fill = theme.colors.accent;
    fill.setAlphaF(0.05);
    QColor border = theme.divider;
    p.setPen(QPen(border, 1));
    p.setBrush(fill);
    p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 12, 12);
}
