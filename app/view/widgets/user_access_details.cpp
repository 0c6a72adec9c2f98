/*
 * Lists what the user may do as two groups of chips, features and Bluetooth prefixes, each paired
 * with a muted line that takes its place when the group is empty. The constructor builds both
 * groups once; after that refresh swaps chips and visibility whenever the permissions signal a
 * change.
 */
#include "view/widgets/user_access_details.h"

#include <QLabel>
#include <QVBoxLayout>

#include "appwrite/user_permissions.h"
#include "generated/app_localizations.h"
#include "view/app_theme.h"
#include "view/widgets/access_chip_list.h"
#include "view/widgets/access_icons.h"
#include "view/widgets/workspace_icons.h"

namespace {
// The colour is set only for muted labels; the others keep the one they inherit.
QLabel* detailsLabel(const QString& text, QWidget* parent, bool muted)
{
    auto* l = new QLabel(text, parent);
    l->setTextFormat(Qt::PlainText);
    l->setWordWrap(true);
    if (muted)
        l->setStyleSheet(QStringLiteral("color: %1;").arg(AppTheme::current().colors.muted.name()));
    return l;
}
} // namespace

UserAccessDetails::UserAccessDetails(UserPermissions& permissions, QWidget* parent)
    : QWidget(parent), _permissions(permissions)
{
    setObjectName(QStringLiteral("userAccessDetails"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);
    layout->addWidget(detailsLabel(tr2("Feature permissions", "功能权限"), this, false));
    _features = new AccessChipList(this);
    _features->setObjectName(QStringLiteral("accessFeatureChips"));
    layout->addWidget(_features);
    _noFeatures = detailsLabel(tr2("No feature permissions granted", "暂无功能授权"), this, true);
    layout->addWidget(_noFeatures);
    layout->addWidget(detailsLabel(tr2("Bluetooth name prefixes", "蓝牙名称前缀"), this, false));
    _prefixes = new AccessChipList(this);
    _prefixes->setObjectName(QStringLiteral("accessPrefixChips"));
    layout->addWidget(_prefixes);
    _noPrefixes = detailsLabel(tr2("No allowed prefixes", "无允许的前缀"), this, true);
    layout->addWidget(_noPrefixes);
    connect(&_permissions, &UserPermissions::changed, this, &UserAccessDetails::refresh);
    // Comes last because refresh uses both chip lists and both empty lines. Until it has run, each
    // group would show its list and its empty line together.
    refresh();
}

void UserAccessDetails::refresh()
{
    // The chips follow the order of allAppFeatures, and a feature that is not allowed is left out,
    // not shown as denied.
    QStringList ids;
    for (AppFeature feature : allAppFeatures())
        if (_permissions.allows(feature))
            ids << featureId(feature);
    _features->setChips(ids, AccessIcons::icon(AccessGlyph::verifiedUser));
    _features->setVisible(!ids.isEmpty());
    _noFeatures->setVisible(ids.isEmpty());
    // Read once, so the chips and the two visibility switches below agree on the same list.
    const QStringList prefixes = _permissions.blePrefixes();
    _prefixes->setChips(prefixes, WorkspaceIcons::icon(WorkspaceGlyph::bluetooth));
    _prefixes->setVisible(!prefixes.isEmpty());
    _noPrefixes->setVisible(prefixes.isEmpty());
}

// Both getters ask the chip lists, so they report what was last put on show and not a fresh look
// at the permissions.
QStringList UserAccessDetails::featureIds() const { return _features->texts(); }
QStringList UserAccessDetails::prefixes() const { return _prefixes->texts(); }
