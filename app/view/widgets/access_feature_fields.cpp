/*
 * Builds a column of permission controls, one heading per group and one control per matching
 * feature, all in the constructor. Each control takes its first state from read and reports later
 * changes through change, both keyed by the feature's id. A template decides the kind of control:
 * without one a check box knows two states, with one a combo box adds the inherited state. Nothing
 * is read again afterwards, so showing a policy or template altered elsewhere takes a new widget.
 */
#include "view/widgets/access_feature_fields.h"

#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include "appwrite/access_template.h"
#include "appwrite/app_feature.h"
#include "generated/app_localizations.h"
#include "view/app_theme.h"
#include "view/widgets/access_feature_name.h"

namespace {
struct Group {
    const char* key;
    const char* english;
    const char* chinese;
};
// The array order is the order on screen. A feature whose page key equals none of these keys gets
// no control, so a new page needs a row here.
constexpr Group kGroups[] = {
    {"batteryWrite", "Battery Write", "电池写入"}, {"config", "Config", "配置"}, {"control", "Controls", "控制"},
    {"logs", "Log", "日志"}, {"charts", "Chart", "曲线"}, {"script", "Scripts", "脚本"},
};

QLabel* valueLabel(const QString& value, QWidget* parent)
{
    auto* l = new QLabel(value, parent);
    l->setTextFormat(Qt::PlainText);
    l->setWordWrap(true);
    return l;
}
} // namespace

// read and boundTemplate are used only while this runs. change is copied into each connection, so
// whatever it refers to must stay alive as long as the controls can signal.
AccessFeatureFields::AccessFeatureFields(Reader read, Change change, const AccessTemplate* boundTemplate, bool enabled,
                                         QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("accessFeatureFields"));
    const AppLocalizations& l10n = AppLocalizations::of(this);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);
    for (const Group& group : kGroups) {
        QLabel* heading = valueLabel(l10n.pick(group.english, group.chinese), this);
        QFont bold = heading->font();
        bold.setBold(true);
        heading->setFont(bold);
        layout->addSpacing(4);
        layout->addWidget(heading);
        for (AppFeature feature : allAppFeatures()) {
            if (pageKey(feature) != QLatin1String(group.key))
                continue;
            const QString id = featureId(feature);
            const QString name = accessFeatureName(l10n, feature);
            if (!boundTemplate) {
                auto* box = new QCheckBox(name, this);
                box->setObjectName(QStringLiteral("access-feature-") + id);
                // No choice and an explicit deny both compare unequal to true and leave the box
                // clear. The state is set before connect, so building the form reports no change.
                box->setChecked(read(id) == true);
                box->setEnabled(enabled);
                connect(box, &QCheckBox::toggled, this, [change, id](bool on) { change(id, on); });
                layout->addWidget(box);
                continue;
            }
            auto* row = new QWidget(this);
            row->setObjectName(QStringLiteral("access-feature-") + id);
            auto* rowLayout = new QHBoxLayout(row);
            rowLayout->setContentsMargins(0, 0, 0, 0);
            auto* names = new QWidget(row);
            auto* nameColumn = new QVBoxLayout(names);
            nameColumn->setContentsMargins(0, 0, 0, 0);
            nameColumn->setSpacing(0);
            nameColumn->addWidget(valueLabel(name, names));
            QLabel* source = valueLabel(boundTemplate->features().contains(id)
                                      ? l10n.pick("Allowed by template", "模板已允许")
                                      : l10n.pick("Not allowed by template", "模板未允许"),
                                  names);
            source->setStyleSheet(QStringLiteral("color: %1;").arg(AppTheme::current().colors.muted.name()));
            nameColumn->addWidget(source);
            rowLayout->addWidget(names, 1);
            auto* choice = new QComboBox(row);
            choice->setObjectName(QStringLiteral("accessFeatureChoice"));
            choice->addItem(l10n.pick("Inherit", "跟随模板"));
            choice->addItem(l10n.pick("Allow", "个人新增"));
            choice->addItem(l10n.pick("Deny", "个人禁用"));
            const std::optional<bool> current = read(id);
            // No value gives index 0, true gives 1 and false gives 2. The handler below maps the
            // index back, so the three items must keep this order.
            choice->setCurrentIndex(!current ? 0 : *current ? 1 : 2);
            choice->setEnabled(enabled);
            // activated fires for a user's pick only, even if the same item is picked again. Index
            // 2 gives optional(false), a deny, while index 0 gives no value.
            connect(choice, &QComboBox::activated, this, [change, id](int index) {
                change(id, index == 0 ? std::nullopt : std::optional(index == 1));
            });
            rowLayout->addWidget(choice);
            layout->addWidget(row);
        }
    }
}
