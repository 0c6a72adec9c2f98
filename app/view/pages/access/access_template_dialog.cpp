/*
 * Edits one access template through working copies that the fields change as the user types: the
 * name, the allowed features, and the prefixes as text with one per line. open() creates the
 * dialog and hands it to the inherited present(); build() puts the fields over the copies,
 * validateForm() checks them and write() sends edited() to the service. The preview and edited()
 * read the same copies, so the preview follows what would be saved.
 */
#include "view/pages/access/access_template_dialog.h"

#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

#include "appwrite/access_management_service.h"
#include "appwrite/user_permissions.h"
#include "generated/app_localizations.h"
#include "view/app_theme.h"
#include "view/widgets/access_feature_fields.h"
#include "view/widgets/access_prefix_field.h"
#include "view/widgets/access_prefix_lines.h"
#include "view/widgets/app_input_decoration.h"
#include "view/widgets/effective_access_preview.h"
#include "view/widgets/workspace_icons.h"

namespace {
constexpr int kMaxName = 128;
}

QCoro::Task<bool> AccessTemplateDialog::open(QWidget* context, std::optional<AccessTemplate> accessTemplate,
                                             std::shared_ptr<AccessManagementService> service,
                                             UserPermissions& permissions)
{
    const QString title = accessTemplate ? tr2("Edit template", "编辑模板") : tr2("New template", "新建模板");
    auto* editor = new AccessTemplateDialog(std::move(accessTemplate), std::move(service), permissions);
    auto shown = present(context, editor, title, WorkspaceIcons::icon(WorkspaceGlyph::tune),
                         QStringLiteral("save-access-template"));
    co_return co_await std::move(shown);
}

AccessTemplateDialog::AccessTemplateDialog(std::optional<AccessTemplate> accessTemplate,
                                           std::shared_ptr<AccessManagementService> service,
                                           UserPermissions& permissions, QWidget* parent)
    : AccessEditorDialog(std::move(service), permissions, parent), _template(std::move(accessTemplate))
{
    setObjectName(QStringLiteral("accessTemplateDialog"));
    // The parameters were moved away in the initializer list, so only the members are read from
    // here on.
    if (_template) {
        _name = _template->name();
        _prefixes = _template->blePrefixes().join(QLatin1Char('\n'));
        _features = _template->features();
    } else {
        // Only a new template gets this id. edited() leaves the id empty in that case, and write()
        // passes this one separately.
        _newId = _service->newTemplateId();
        _prefixes = QString::fromLatin1(UserPermissions::kDefaultBlePrefix);
    }
}

AccessTemplate AccessTemplateDialog::edited() const
{
    return AccessTemplate(_template ? _template->id() : QString(), _name.trimmed(), _features, accessPrefixLines(_prefixes));
}

void AccessTemplateDialog::build(QVBoxLayout* body)
{
    const bool canEdit = editable();
    _nameField = new QLineEdit;
    _nameField->setObjectName(QStringLiteral("access-template-name"));
    _nameField->setMaxLength(kMaxName);
    _nameField->setText(_name);
    _nameField->setEnabled(canEdit);
    // Connected after setText(), because the handler reads _nameMessage, which is created further
    // down; the initial text would otherwise reach a null pointer.
    connect(_nameField, &QLineEdit::textChanged, this, [this](const QString& text) {
        _name = text;
        // An error already on display is checked again at each change, so it goes once the name is
        // filled in. Before the first validation, typing raises no error.
        if (_nameMessage->isVisible())
            validateForm();
    });
    body->addWidget(appInputDecoration(_nameField, {.label = tr2("Template name", "模板名称")}));
    _nameMessage = new QLabel;
    _nameMessage->setObjectName(QStringLiteral("accessTemplateNameError"));
    _nameMessage->setTextFormat(Qt::PlainText);
    _nameMessage->setStyleSheet(QStringLiteral("color: %1;").arg(AppTheme::current().colors.danger.name()));
    _nameMessage->hide();
    body->addWidget(_nameMessage);

    body->addWidget(new AccessFeatureFields(
        [this](const QString& id) { return std::optional<bool>(_features.contains(id)); },
        [this](const QString& id, std::optional<bool> on) {
            // Removing first keeps an id from being listed twice. An empty choice counts as off
            // here, since it does not compare equal to true.
            _features.removeAll(id);
            if (on == true)
                _features << id;
            refreshPreview();
        },
        nullptr, canEdit));

    _prefixField = new AccessPrefixField(&_prefixes, tr2("Bluetooth name prefixes", "蓝牙名称前缀"),
                                         [this](const QStringList&) { refreshPreview(); }, canEdit);
    _prefixField->setObjectName(QStringLiteral("accessTemplatePrefixes"));
    body->addWidget(_prefixField);
    _preview = new EffectiveAccessPreview({_features, accessPrefixLines(_prefixes)});
    body->addWidget(_preview);
    addErrorText(body);
}

void AccessTemplateDialog::refreshPreview()
{
    // The preview is the last field build() makes, so a callback that comes earlier finds it null.
    if (_preview)
        _preview->setAccess({_features, accessPrefixLines(_prefixes)});
}

bool AccessTemplateDialog::validateForm()
{
    // A name of spaces only counts as empty, as edited() trims it too.
    const bool named = !_name.trimmed().isEmpty();
    _nameMessage->setText(named ? QString() : tr2("Enter a template name", "请输入模板名称"));
    _nameMessage->setVisible(!named);
    // Called before the results are combined, so a missing name does not keep the prefix field
    // from showing its own error.
    const bool prefixesValid = _prefixField->validate();
    return named && prefixesValid;
}

QCoro::Task<void> AccessTemplateDialog::write(std::shared_ptr<AccessManagementService> service)
{
    // The second argument is true for a new template and false for an existing one, where _newId
    // is empty.
    co_await service->saveTemplate(edited(), !_template, _newId);
}
