#pragma once
// What the two access editors share: the dialog frame with its cancel and save actions,
// the saving, locked and offline states, the failure shown inside the dialog, and the
// follow-up of the signed-in user's permissions. A failure never closes the dialog and
// keeps what was edited; the dialog closes with true only after a successful save.
#include <memory>
#include <optional>

#include <QIcon>
#include <QWidget>
#include <qcoro/qcorotask.h>

#include "appwrite/management_error.h"
#include "view/coalesced_call.h"

class AccessManagementService;
class AppDialog;
class QPushButton;
class QVBoxLayout;
class UserPermissions;

class AccessEditorDialog : public QWidget {
    Q_OBJECT
public:
    bool saving() const { return _saving; }
    bool locked() const { return _locked; }
    bool offline() const { return _offline; }
    std::optional<ManagementError> shownError() const { return _error; }
    QPushButton* saveButton() const { return _saveButton; }

    QCoro::Task<void> _save();
    void _accessChanged();

protected:
    AccessEditorDialog(std::shared_ptr<AccessManagementService> service, UserPermissions& permissions,
                       QWidget* parent = nullptr);
    // Shows the editor in its frame and completes with whether it saved.
    static QCoro::Task<bool> present(QWidget* context, AccessEditorDialog* editor, const QString& title,
                                     const QIcon& icon, const QString& saveKey);

    // Not saving, not locked, not offline.
    bool editable() const { return !_saving && !_locked && !_offline; }
    // Fills the body (emptied before) from the current state.
    virtual void build(QVBoxLayout* body) = 0;
    // The form check; shows its messages.
    virtual bool validateForm() = 0;
    virtual bool saveAllowed() const { return true; }
    virtual QCoro::Task<void> write(std::shared_ptr<AccessManagementService> service) = 0;
    // Rebuilds the body once the current event is handled.
    void scheduleRebuild() { _rebuild.schedule(); }
    // The shown failure's text in the danger colour, when there is one.
    void addErrorText(QVBoxLayout* body);
    void applyState();

    std::shared_ptr<AccessManagementService> _service;
    UserPermissions& _permissions;

private:
    void rebuild();
    void revealError();

    AppDialog* _frame = nullptr;
    QPushButton* _cancelButton = nullptr;
    QPushButton* _saveButton = nullptr;
    QWidget* _body = nullptr;
    bool _saving = false;
    bool _locked = false;
    bool _offline = false;
    CoalescedCall _rebuild{this, [this] { rebuild(); }};
    std::optional<ManagementError> _error;
};
