#pragma once
// The editor of one user's access policy: the template or individual permissions, the
// enable switch, the feature choices, the prefix lists and a preview of what it grants.
#include <vector>

#include "appwrite/access_template.h"
#include "appwrite/managed_user.h"
#include "view/pages/access/access_editor_dialog.h"

class AccessPrefixField;
class EffectiveAccessPreview;
class UserAccessEditor;

class UserAccessDialog : public AccessEditorDialog {
    Q_OBJECT
public:
    // Completes with true after a successful save.
    static QCoro::Task<bool> open(QWidget* context, ManagedUser user, std::vector<AccessTemplate> templates,
                                  std::shared_ptr<AccessManagementService> service, UserPermissions& permissions);

    UserAccessDialog(ManagedUser user, std::vector<AccessTemplate> templates,
                     std::shared_ptr<AccessManagementService> service, UserPermissions& permissions,
                     QWidget* parent = nullptr);
    ~UserAccessDialog() override;

    UserAccessEditor& editor() const { return *_editor; }

protected:
    void build(QVBoxLayout* body) override;
    bool validateForm() override;
    bool saveAllowed() const override;
    QCoro::Task<void> write(std::shared_ptr<AccessManagementService> service) override;

private:
    void selectTemplate(const QString& templateId);
    void refreshPreview();

    ManagedUser _user;
    UserAccessEditor* _editor;
    QString _direct;
    QString _additions;
    QString _removals;
    QList<AccessPrefixField*> _prefixFields;
    EffectiveAccessPreview* _preview = nullptr;
};
