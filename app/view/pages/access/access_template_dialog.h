#pragma once
// The editor of a new or an existing access template: its name, the allowed features, the
// Bluetooth name prefixes and a preview of what it grants.
#include <optional>

#include "appwrite/access_template.h"
#include "view/pages/access/access_editor_dialog.h"

class AccessPrefixField;
class EffectiveAccessPreview;
class QLabel;
class QLineEdit;

class AccessTemplateDialog : public AccessEditorDialog {
    Q_OBJECT
public:
    // Completes with true after a successful save; no template: a new one.
    static QCoro::Task<bool> open(QWidget* context, std::optional<AccessTemplate> accessTemplate,
                                  std::shared_ptr<AccessManagementService> service, UserPermissions& permissions);

    AccessTemplateDialog(std::optional<AccessTemplate> accessTemplate, std::shared_ptr<AccessManagementService> service,
                         UserPermissions& permissions, QWidget* parent = nullptr);

    // The template the dialog would save.
    AccessTemplate edited() const;

protected:
    void build(QVBoxLayout* body) override;
    bool validateForm() override;
    QCoro::Task<void> write(std::shared_ptr<AccessManagementService> service) override;

private:
    void refreshPreview();

    std::optional<AccessTemplate> _template;
    // A new template's id, made once: every attempt to save this edit creates that one.
    QString _newId;
    QString _name;
    QString _prefixes;
    QStringList _features;
    QLineEdit* _nameField = nullptr;
    QLabel* _nameMessage = nullptr;
    AccessPrefixField* _prefixField = nullptr;
    EffectiveAccessPreview* _preview = nullptr;
};
