/*
 * Shows the stored consents and turns presses into changes of them. The constructor builds the
 * widgets, then refresh fills them from the preferences and runs again on each change they signal.
 * A click starts a coroutine that is not waited for: it asks through a dialog where one is needed,
 * and awaits the preferences when a consent is taken back. The card can be destroyed during such a
 * wait, so the coroutines look at a guarded pointer before they touch it again.
 */
#include "view/widgets/privacy_controls.h"

#include <QCheckBox>
#include <QDebug>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include "core/fire_and_forget.h"
#include "generated/app_localizations.h"
#include "privacy/privacy_preferences.h"
#include "view/privacy_consent_dialogs.h"
#include "view/widgets/app_dialog.h"
#include "view/widgets/app_divider.h"
#include "view/widgets/app_elided_label.h"
#include "view/widgets/app_section_header.h"
#include "view/widgets/app_surface.h"
#include "view/widgets/workspace_icons.h"

namespace {
// Plain text keeps Qt from reading markup into a string that happens to look like rich text; word
// wrap lets the long paragraphs follow the card's width.
QLabel* paragraph(const QString& text, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    return label;
}
} // namespace

PrivacyControls::PrivacyControls(PrivacyPreferences& preferences, QWidget* parent)
    : QWidget(parent), _preferences(preferences)
{
    setObjectName(QStringLiteral("privacyControls"));
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    // Made without a parent, as is the section header below; the header gets its parent from the
    // column layout, and the filled body is handed to the surface at the end.
    auto* body = new QWidget;
    auto* column = new QVBoxLayout(body);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(10);
    column->addWidget(new AppSectionHeader(
        {.title = tr2("Privacy and Data", "隐私与数据"), .icon = WorkspaceIcons::icon(WorkspaceGlyph::policy)}));
    _status = new AppElidedLabel(QString(), body);
    _status->setObjectName(QStringLiteral("privacyUploadStatus"));
    _status->setBold(true);
    _status->setMaxLines(2);
    column->addWidget(_status);
    column->addWidget(paragraph(privacyWithdrawalText(), body));

    _upload = new QPushButton(body);
    _upload->setObjectName(QStringLiteral("privacyUploadButton"));
    // A text button in the accent colour: it reads as an action, not as a line of the card.
    _upload->setFlat(true);
    _upload->setProperty("appButton", QStringLiteral("text"));
    // The click handler cannot await, so the coroutine is started and left to run; the text names
    // it for the helper.
    connect(_upload, &QPushButton::clicked, this, [this] { fireAndForget(onUploadPressed(), "upload consent button"); });
    column->addWidget(_upload, 0, Qt::AlignLeft);
    auto* policy = new QPushButton(tr2("View Privacy Policy", "查看隐私政策"), body);
    policy->setObjectName(QStringLiteral("privacyPolicyButton"));
    policy->setFlat(true);
    connect(policy, &QPushButton::clicked, this, [this] { fireAndForget(openPrivacyPolicy(this), "privacy policy"); });
    column->addWidget(policy, 0, Qt::AlignLeft);
    column->addWidget(new AppDivider(body));

    _diagnostics = new QCheckBox(tr2("Error and Performance Diagnostics (Sentry)", "错误与性能诊断（Sentry）"), body);
    _diagnostics->setObjectName(QStringLiteral("privacyDiagnosticsSwitch"));
    // Bound to clicked and not to toggled: refresh calls setChecked, which emits toggled but not
    // clicked, so redrawing the switch never starts a consent change.
    connect(_diagnostics, &QCheckBox::clicked, this,
            [this](bool on) { fireAndForget(onDiagnosticsToggled(on), "diagnostics switch"); });
    column->addWidget(_diagnostics);
    auto* subtitle = paragraph(tr2("Optional and off by default. Declining or disabling does not affect login or BMS services.",
                                   "独立可选，默认关闭；拒绝或关闭不影响登录及 BMS 服务。"),
                               body);
    subtitle->setObjectName(QStringLiteral("privacyDiagnosticsHint"));
    subtitle->setProperty("appText", QStringLiteral("hint"));
    column->addWidget(subtitle);
    column->addWidget(paragraph(
        tr2("Accounts are assigned by administrators. Please contact the administrator to request account or device-data "
            "deletion or submit other privacy-related requests. Requests are subject to identity or device-ownership "
            "verification. Signing out does not delete your account.",
            "账号由管理员分配。如需删除账号、设备数据或提出其他隐私相关请求，请联系管理员。相关请求需经身份或设备归属核验。退出登录不会删除账号。"),
        body));
    auto* contact = new QLabel(privacyContactEmail(), body);
    contact->setObjectName(QStringLiteral("privacyContact"));
    contact->setTextFormat(Qt::PlainText);
    contact->setTextInteractionFlags(Qt::TextSelectableByMouse);
    column->addWidget(contact);
    outer->addWidget(new AppSurface(body));

    // Connected before the first refresh, which needs the status label, the button and the switch
    // to exist already. The preferences are held by reference and have to outlive the card.
    connect(&_preferences, &PrivacyPreferences::changed, this, &PrivacyControls::refresh);
    refresh();
}

void PrivacyControls::refresh()
{
    const bool granted = _preferences.deviceUseAllowed();
    _status->setText(granted ? tr2("BMS data upload: Consent granted", "BMS 数据上传：已同意")
                             : tr2("BMS data upload: No consent; connection unavailable", "BMS 数据上传：未同意，无法连接 BMS"));
    _upload->setText(granted ? tr2("Withdraw Consent and Disconnect BMS", "撤回同意并断开 BMS")
                             : tr2("Review and Consent to BMS Upload", "查看并同意 BMS 数据上传"));
    // Both controls stay disabled until the preferences are initialized and while they are busy.
    // The texts above do not wait for this: they follow deviceUseAllowed alone.
    const bool usable = _preferences.initialized() && !_preferences.busy();
    _upload->setEnabled(usable);
    // Before initialization the switch shows off, whatever diagnosticsEnabled returns.
    _diagnostics->setChecked(_preferences.initialized() && _preferences.diagnosticsEnabled());
    _diagnostics->setEnabled(usable);
}

QCoro::Task<void> PrivacyControls::onUploadPressed()
{
    // Becomes null if the card is destroyed while the coroutine is suspended; after a co_await,
    // the card is reached only through it.
    QPointer<PrivacyControls> self(this);
    // Taken before the first wait, so that later steps reach the preferences without reading a
    // member of a card that may be gone.
    PrivacyPreferences& prefs = _preferences;
    if (prefs.deviceUseAllowed()) {
        const bool confirmed = co_await showWithdrawalConfirmation(this);
        // Consent is withdrawn only on a clear yes and while the card still exists; a card closed
        // under the open dialog leaves the consent as it was.
        if (!confirmed || !self)
            co_return;
        try {
            co_await prefs.setCloudUploadEnabled(false);
        } catch (const std::exception& e) {
            // The failure ends here: it is logged in any case, and shown to the user only if there
            // is still a card to show it on.
            qWarning().noquote() << "Upload consent withdrawal failed:" << e.what();
            if (self)
                showPrivacySettingsFailure(self);
        }
        co_return;
    }
    // Without consent the press leads to the consent dialog, which gets the preferences itself.
    // The card is not used after this wait, so no check follows.
    co_await showCloudConsentDialog(this, &prefs);
}

QCoro::Task<void> PrivacyControls::onDiagnosticsToggled(bool on)
{
    QPointer<PrivacyControls> self(this);
    PrivacyPreferences& prefs = _preferences;
    // The switch shows the stored state; the dialog decides whether it turns on.
    refresh();
    // Turning on goes through the dialog, turning off is done at once without a question. With off
    // stored, a click first flips the switch to on, the refresh above puts it back to off, and it
    // shows on only once the preferences say so.
    if (on) {
        co_await showDiagnosticsConsentDialog(this, &prefs);
    } else {
        try {
            co_await prefs.setDiagnosticsEnabled(false);
        } catch (const std::exception& e) {
            qWarning().noquote() << "Diagnostics consent change failed:" << e.what();
            if (self)
                showPrivacySettingsFailure(self, e);
        }
    }
    // Runs after success, refusal and failure alike, so the switch ends at the stored value in
    // each case.
    if (self)
        self->refresh();
}

QCoro::Task<bool> showWithdrawalConfirmation(QWidget* context)
{
    AppDialog* dialog = nullptr;
    auto* cancel = new QPushButton(tr2("Cancel", "取消"));
    cancel->setObjectName(QStringLiteral("withdrawalCancel"));
    cancel->setFlat(true);
    auto* withdraw = new QPushButton(tr2("Withdraw Consent and Disconnect BMS", "撤回同意并断开 BMS"));
    withdraw->setObjectName(QStringLiteral("withdrawalConfirm"));
    withdraw->setDefault(true);
    auto* text = new QLabel(privacyWithdrawalText());
    text->setTextFormat(Qt::PlainText);
    text->setWordWrap(true);
    dialog = new AppDialog({.title = tr2("Withdraw Consent and Disconnect BMS", "撤回同意并断开 BMS"),
                            .icon = WorkspaceIcons::icon(WorkspaceGlyph::cloudOff),
                            .content = text,
                            .actions = {cancel, withdraw},
                            .tone = AppFeedbackTone::warning,
                            .maxWidth = 560,
                            .closeButton = true});
    dialog->setObjectName(QStringLiteral("withdrawalDialog"));
    // The dialog is also the context of both connections, so they end with it and the captured
    // pointer is not used after its destruction.
    QObject::connect(cancel, &QPushButton::clicked, dialog, [dialog] { dialog->done(false); });
    QObject::connect(withdraw, &QPushButton::clicked, dialog, [dialog] { dialog->done(true); });
    const QVariant result = co_await showAppDialog(context, dialog, true);
    // A result without a value counts as no, so only the withdraw button's true confirms.
    co_return result.isValid() && result.toBool();
}
