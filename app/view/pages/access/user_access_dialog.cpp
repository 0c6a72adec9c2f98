/*
 * Edits one user's access policy, which UserAccessEditor holds; the widgets write their changes to
 * it and its changed signal refreshes the preview. The prefix fields work on three text buffers
 * and pass the parsed lists to the editor. Choosing a template changes the policy, reloads the
 * buffers and schedules a rebuild, because which fields build() makes depends on the template.
 * While the bound template is missing, saveAllowed() answers false and no preview is made.
 */
#include "view/pages/access/user_access_dialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QVBoxLayout>

#include "appwrite/access_management_service.h"
#include "generated/app_localizations.h"
#include "view/app_theme.h"
#include "view/widgets/access_feature_fields.h"
#include "view/widgets/access_icons.h"
#include "view/widgets/access_prefix_field.h"
#include "view/widgets/effective_access_preview.h"
#include "view/widgets/app_input_decoration.h"
#include "view_model/user_access_editor.h"

namespace {
QString dialogMissingText() { return tr2("The bound template is missing. Select an available template.", "绑定模板不存在，请选择可用模板。"); }

QLabel* dialogLabel(const QString& text, QWidget* parent = nullptr)
{
    auto* l = new QLabel(text, parent);
    // QLabel guesses the format by default; plain text shows a user name that contains markup
    // literally.
    l->setTextFormat(Qt::PlainText);
    l->setWordWrap(true);
    return l;
}
} // namespace

QCoro::Task<bool> UserAccessDialog::open(QWidget* context, ManagedUser user, std::vector<AccessTemplate> templates,
                                         std::shared_ptr<AccessManagementService> service, UserPermissions& permissions)
{
    auto* editor = new UserAccessDialog(std::move(user), std::move(templates), std::move(service), permissions);
    auto shown = present(context, editor, tr2("Edit user access", "编辑用户授权"),
                         AccessIcons::icon(AccessGlyph::manageAccounts), QStringLiteral("save-user-access"));
    co_return co_await std::move(shown);
}

// _user is declared before _editor in the class, so it is filled by the time the editor is built
// from it. The parameter has been moved from by then.
UserAccessDialog::UserAccessDialog(ManagedUser user, std::vector<AccessTemplate> templates,
                                   std::shared_ptr<AccessManagementService> service, UserPermissions& permissions,
                                   QWidget* parent)
    : AccessEditorDialog(std::move(service), permissions, parent),
      _user(std::move(user)),
      _editor(new UserAccessEditor(_user, std::move(templates), this))
{
    setObjectName(QStringLiteral("userAccessDialog"));
    const UserAccessPolicy& policy = _editor->policy();
    // The policy keeps one list of additions. It is shown as the whole prefix list without a
    // template and as the additional prefixes with one, so both buffers start with the same text.
    _direct = policy.blePrefixAdditions().join(QLatin1Char('\n'));
    _additions = _direct;
    _removals = policy.blePrefixRemovals().join(QLatin1Char('\n'));
    connect(_editor, &UserAccessEditor::changed, this, &UserAccessDialog::refreshPreview);
}

UserAccessDialog::~UserAccessDialog() = default;

bool UserAccessDialog::saveAllowed() const { return !_editor->missing(); }

void UserAccessDialog::build(QVBoxLayout* body)
{
    // build() runs again after a template choice. The pointers to the former widgets are dropped
    // first, so that validateForm() and refreshPreview() do not reach them; with a missing
    // template _preview stays null.
    _prefixFields.clear();
    _preview = nullptr;
    const UserAccessPolicy& policy = _editor->policy();
    const bool missing = _editor->missing();
    const bool canEdit = editable();

    QLabel* name = dialogLabel(_user.name.isEmpty() ? _user.id : _user.name);
    QFont heading = name->font();
    heading.setBold(true);
    // The heading is 15 percent larger than the label font: 10 pt becomes 11.5 pt.
    heading.setPointSizeF(heading.pointSizeF() * 1.15);
    name->setFont(heading);
    body->addWidget(name);
    QLabel* id = dialogLabel(_user.id);
    id->setObjectName(QStringLiteral("userAccessUserId"));
    id->setTextInteractionFlags(Qt::TextSelectableByMouse);
    body->addWidget(id);

    auto* choice = new QComboBox;
    choice->setObjectName(QStringLiteral("template-") + policy.templateId());
    // The empty data stands for a policy without a template, whose template id is empty.
    choice->addItem(tr2("Individual permissions", "不使用模板，单独设置"), QString());
    for (const AccessTemplate& t : _editor->templates())
        if (!t.isAdministrator())
            choice->addItem(t.name(), t.id());
    // This entry carries the bound id, so the lookup below finds it and the box shows that the
    // template is missing instead of falling back to the first entry.
    if (missing)
        choice->addItem(dialogMissingText(), policy.templateId());
    // findData() returns -1 for an id that is not listed; max() turns that into 0, the entry for
    // individual permissions.
    choice->setCurrentIndex(std::max(0, choice->findData(policy.templateId())));
    choice->setEnabled(canEdit);
    // activated comes only from the user's choice, not from setCurrentIndex(), so filling the box
    // does not start another rebuild.
    connect(choice, &QComboBox::activated, this, [this, choice](int index) { selectTemplate(choice->itemData(index).toString()); });
    body->addWidget(appInputDecoration(choice, {.label = tr2("Permission template", "使用模板")}));

    auto* enable = new QCheckBox(tr2("Enable access", "启用授权"));
    enable->setObjectName(QStringLiteral("userAccessEnabled"));
    // Set before the connection is made, so showing the stored state does not write it back to the
    // editor.
    enable->setChecked(policy.enabled());
    enable->setEnabled(canEdit);
    connect(enable, &QCheckBox::toggled, _editor, &UserAccessEditor::setEnabled);
    body->addWidget(enable);
    QLabel* explanation = dialogLabel(tr2("Disabling access removes extra features and BLE discovery.", "停用后不开放额外功能，也不发现 BLE 设备。"));
    explanation->setStyleSheet(QStringLiteral("color: %1;").arg(AppTheme::current().colors.muted.name()));
    body->addWidget(explanation);

    if (missing) {
        QLabel* warning = dialogLabel(dialogMissingText());
        warning->setObjectName(QStringLiteral("userAccessMissing"));
        warning->setStyleSheet(QStringLiteral("color: %1;").arg(AppTheme::current().colors.warning.name()));
        body->addWidget(warning);
    }

    UserAccessEditor* editor = _editor;
    // The feature choices are locked while the template is missing; the template box and the
    // prefix fields stay usable, so another template can be chosen.
    body->addWidget(new AccessFeatureFields([editor](const QString& f) { return editor->featureAdjustment(f); },
                                            [editor](const QString& f, std::optional<bool> c) { editor->setFeature(f, c); },
                                            _editor->boundTemplate(), canEdit && !missing));

    // With a template the user has two lists, additions and removals; without one there is a
    // single direct list. Each callback sets only its own member of the argument to setPrefixes().
    // The fields keep pointers to the buffers, which are members of the dialog and so outlast a
    // rebuild.
    if (!policy.templateId().isEmpty()) {
        _prefixFields << new AccessPrefixField(
            &_additions, tr2("Additional prefixes", "个人新增前缀"),
            [editor](const QStringList& list) { editor->setPrefixes({.additions = list}); }, canEdit);
        _prefixFields.back()->setObjectName(QStringLiteral("userAccessAdditions"));
        body->addWidget(_prefixFields.back());
        _prefixFields << new AccessPrefixField(
            &_removals, tr2("Removed prefixes", "个人禁用前缀"),
            [editor](const QStringList& list) { editor->setPrefixes({.removals = list}); }, canEdit);
        _prefixFields.back()->setObjectName(QStringLiteral("userAccessRemovals"));
        body->addWidget(_prefixFields.back());
        QLabel* note = dialogLabel(tr2("Removes exact prefixes. Other prefixes still match the start of device names.",
                                 "只移除相同的前缀，其他前缀仍按名称开头匹配。"));
        note->setStyleSheet(QStringLiteral("color: %1;").arg(AppTheme::current().colors.muted.name()));
        body->addWidget(note);
    } else {
        _prefixFields << new AccessPrefixField(
            &_direct, tr2("Bluetooth name prefixes", "蓝牙名称前缀"),
            [editor](const QStringList& list) { editor->setPrefixes({.direct = list}); }, canEdit);
        _prefixFields.back()->setObjectName(QStringLiteral("userAccessDirect"));
        body->addWidget(_prefixFields.back());
    }

    if (!missing) {
        _preview = new EffectiveAccessPreview(_editor->effective());
        body->addWidget(_preview);
    }
    addErrorText(body);
}

void UserAccessDialog::refreshPreview()
{
    // _preview is null when the last build found the template missing. The second test keeps
    // effective() from being asked for while the policy has no template to resolve.
    if (_preview && !_editor->missing())
        _preview->setAccess(_editor->effective());
}

void UserAccessDialog::selectTemplate(const QString& templateId)
{
    _editor->selectTemplate(templateId);
    const UserAccessPolicy& policy = _editor->policy();
    // The buffers are reloaded from the changed policy before the rebuild, since the new prefix
    // fields take their text from them.
    _direct = policy.blePrefixAdditions().join(QLatin1Char('\n'));
    _additions = _direct;
    _removals = policy.blePrefixRemovals().join(QLatin1Char('\n'));
    // Scheduled, not built here: this runs inside the activated signal of the very combo box that
    // build() replaces.
    scheduleRebuild();
}

bool UserAccessDialog::validateForm()
{
    bool valid = true;
    // validate() stands before valid in the condition, so each field is checked and can show its
    // error even after an earlier one failed.
    for (AccessPrefixField* field : _prefixFields)
        valid = field->validate() && valid;
    return valid;
}

QCoro::Task<void> UserAccessDialog::write(std::shared_ptr<AccessManagementService> service)
{
    // The text buffers are not read here; the policy already has the lists that the field
    // callbacks passed on.
    co_await service->saveUser(_editor->policy());
}
