/*
 * Runs an editor inside a modal dialog and keeps it open until a write succeeds or the user leaves
 * it. present() wires the buttons, fills the body through the subclass's build() and waits for the
 * frame's result. _save() checks the form, awaits write() and then either closes the frame with
 * true or shows the failure. The body is thrown away and built again when the state changes, so
 * edited values have to be kept outside the widgets that build() creates.
 */
#include "view/pages/access/access_editor_dialog.h"

#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include "appwrite/access_management_service.h"
#include "appwrite/user_permissions.h"
#include "core/fire_and_forget.h"
#include "generated/app_localizations.h"
#include "view/app_theme.h"
#include "view/pages/access/access_management_page.h"
#include "view/widgets/app_dialog.h"
#include "view/widgets/app_modal_layer.h"

AccessEditorDialog::AccessEditorDialog(std::shared_ptr<AccessManagementService> service, UserPermissions& permissions,
                                       QWidget* parent)
    : QWidget(parent), _service(std::move(service)), _permissions(permissions)
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    // Nothing is built here: build() is pure virtual and the subclass is not constructed yet, so
    // present() does the first rebuild.
    connect(&_permissions, &UserPermissions::changed, this, &AccessEditorDialog::_accessChanged);
}

QCoro::Task<bool> AccessEditorDialog::present(QWidget* context, AccessEditorDialog* editor, const QString& title,
                                              const QIcon& icon, const QString& saveKey)
{
    editor->_cancelButton = new QPushButton(tr2("Cancel", "取消"));
    editor->_cancelButton->setObjectName(saveKey + QStringLiteral("-cancel"));
    editor->_cancelButton->setProperty("appButton", QStringLiteral("text"));
    editor->_saveButton = new QPushButton;
    editor->_saveButton->setObjectName(saveKey);
    editor->_saveButton->setProperty("appButton", QStringLiteral("filled"));
    auto* frame = new AppDialog({.title = title,
                                 .icon = icon,
                                 .content = editor,
                                 .actions = {editor->_cancelButton, editor->_saveButton},
                                 .tone = AppFeedbackTone::info,
                                 .maxWidth = 720,
                                 .closeButton = true});
    frame->setObjectName(saveKey + QStringLiteral("-dialog"));
    editor->_frame = frame;
    connect(editor->_cancelButton, &QPushButton::clicked, frame, [frame] { frame->done(); });
    connect(editor->_saveButton, &QPushButton::clicked, editor, [editor] { fireAndForget(editor->_save(), "access editor save"); });
    editor->rebuild();
    // Catches up with a permission state that was reached before the editor existed and so sent it
    // no signal.
    editor->_accessChanged();
    // Started here but awaited only at the end, so that the handlers below can be connected to the
    // layer that now holds the frame.
    auto shown = showAppDialog(context, frame, false);
    // Outside taps and Escape dismiss it, except while saving.
    if (auto* layer = qobject_cast<AppModalLayer*>(frame->parentWidget())) {
        QPointer<AccessEditorDialog> guard(editor);
        auto dismiss = [frame, guard] {
            if (guard && !guard->_saving)
                frame->done();
        };
        connect(layer, &AppModalLayer::barrierTapped, frame, dismiss);
        connect(layer, &AppModalLayer::escapePressed, frame, dismiss);
    }
    const QVariant result = co_await std::move(shown);
    co_return result == QVariant(true);
}

void AccessEditorDialog::rebuild()
{
    // Deleted later because a widget inside this body may have started the rebuild and must
    // survive its own signal. Hiding it keeps the old and new bodies from showing together.
    if (_body) {
        _body->hide();
        _body->deleteLater();
    }
    _body = new QWidget(this);
    auto* column = new QVBoxLayout(_body);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);
    build(column);
    layout()->addWidget(_body);
    // Shown now, not on the layout's queued show, so that the frame measures it.
    _body->show();
    applyState();
    // The frame follows the new content's height.
    if (auto* layer = qobject_cast<AppModalLayer*>(_frame ? _frame->parentWidget() : nullptr))
        layer->relayout();
}

void AccessEditorDialog::addErrorText(QVBoxLayout* body)
{
    if (!_error)
        return;
    auto* text = new QLabel(AccessManagementPage::_errorText(*_error));
    text->setObjectName(QStringLiteral("accessEditorError"));
    text->setTextFormat(Qt::PlainText);
    text->setWordWrap(true);
    text->setStyleSheet(QStringLiteral("color: %1;").arg(AppTheme::current().colors.danger.name()));
    body->addWidget(text);
}

void AccessEditorDialog::applyState()
{
    if (!_saveButton)
        return;
    _cancelButton->setEnabled(!_saving);
    _saveButton->setText(_saving ? tr2("Loading...", "加载中...") : tr2("Save", "保存"));
    _saveButton->setEnabled(!_saving && !_locked && saveAllowed());
    if (_frame && _frame->closeButton())
        _frame->closeButton()->setVisible(!_saving);
}

void AccessEditorDialog::_accessChanged()
{
    if (_permissions.loading())
        return;
    const bool offline = _permissions.isUsingOfflineCache();
    const bool lose = !offline && !_permissions.allows(AppFeature::accessManage);
    // Ignores a repeated state. Going offline gives offline = true and lose = false, which differs
    // from _offline and rebuilds; the same signal again returns here. A lost right gets through
    // until _locked is set, and nothing clears _locked afterwards.
    if (offline == _offline && (!lose || _locked))
        return;
    _offline = offline;
    if (lose) {
        _locked = true;
        _error = ManagementError::permission;
    }
    scheduleRebuild();
}

QCoro::Task<void> AccessEditorDialog::_save()
{
    if (_saving || !validateForm())
        co_return;
    // The editor can be destroyed while the write is pending, so after the await its members may
    // be touched only if self is still set.
    QPointer<AccessEditorDialog> self(this);
    _saving = true;
    _error.reset();
    // Built again before the write so that build() sees editable() as false while saving.
    rebuild();
    std::exception_ptr failure;
    try {
        co_await write(_service);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    _saving = false;
    if (!failure) {
        _frame->done(true);
        co_return;
    }
    _error = classifyManagementError(failure);
    if (*_error == ManagementError::permission)
        _locked = true;
    rebuild();
    revealError();
}

void AccessEditorDialog::revealError()
{
    // The failure sits below the form: scroll it into sight once the new body is laid out.
    QTimer::singleShot(0, this, [this] {
        auto* text = _body ? _body->findChild<QLabel*>(QStringLiteral("accessEditorError")) : nullptr;
        QScrollArea* area = _frame ? _frame->contentArea() : nullptr;
        if (!text || !area)
            return;
        // Applies the pending layout now; otherwise the label might not have its final position
        // when the area scrolls to it.
        if (QWidget* content = area->widget(); content && content->layout())
            content->layout()->activate();
        area->ensureWidgetVisible(text, 0, 16);
    });
}
