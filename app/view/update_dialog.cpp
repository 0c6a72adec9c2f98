/*
 * Shows the release text of a new version with a button that leads to the download page. The
 * coroutine builds the dialog, wires its two buttons and then waits until it is closed. A click on
 * "Jump" reads the address from the deployment settings, checks it and passes it to urlLauncher(),
 * which uses the desktop's browser unless it was replaced.
 */
#include "view/update_dialog.h"

#include <functional>

#include <QDebug>
#include <QDesktopServices>
#include <QLabel>
#include <QPointer>
#include <QPushButton>

#include "core/deployment_settings.h"
#include "core/secure_endpoint.h"
#include "generated/app_localizations.h"
#include "view/widgets/app_dialog.h"
#include "view/widgets/workspace_icons.h"

QUrl UpdateDialog::downloadPage()
{
    // Strict mode makes a malformed address an invalid QUrl instead of a repaired one, which the
    // isValid() test in the click handler relies on.
    return QUrl(DeploymentSettings::instance().text(DeploymentSettings::kDownloadPageUrl), QUrl::StrictMode);
}

std::function<bool(const QUrl&)>& UpdateDialog::urlLauncher()
{
    // Returned by reference, so assigning to the result replaces the launcher for all later
    // clicks.
    static std::function<bool(const QUrl&)> launcher = [](const QUrl& url) { return QDesktopServices::openUrl(url); };
    return launcher;
}

QCoro::Task<void> UpdateDialog::showUpdateDialog(QWidget* context, VersionApp version)
{
    auto* text = new QLabel(version.info);
    text->setObjectName(QStringLiteral("updateReleaseText"));
    // Plain text shows markup in the release text literally instead of rendering it.
    text->setTextFormat(Qt::PlainText);
    text->setWordWrap(true);
    auto* cancel = new QPushButton(tr2("Cancel", "取消"));
    cancel->setObjectName(QStringLiteral("updateCancel"));
    cancel->setFlat(true);
    auto* jump = new QPushButton(WorkspaceIcons::icon(WorkspaceGlyph::link), tr2("Jump", "跳转"));
    jump->setObjectName(QStringLiteral("updateJump"));
    jump->setProperty("appButton", QStringLiteral("filled"));
    auto* dialog = new AppDialog({.title = tr2("Update Available", "更新可用"),
                                  .icon = WorkspaceIcons::icon(WorkspaceGlyph::refresh),
                                  .content = text,
                                  .actions = {cancel, jump},
                                  .tone = AppFeedbackTone::info,
                                  .maxWidth = 560,
                                  .closeButton = true});
    dialog->setObjectName(QStringLiteral("updateDialog"));
    QObject::connect(cancel, &QPushButton::clicked, dialog, [dialog] { dialog->done(); });
    // The click handler holds a guarded pointer, because the dialog may be gone by the time the
    // launcher returns.
    QPointer<AppDialog> guard(dialog);
    QObject::connect(jump, &QPushButton::clicked, dialog, [guard] {
        const QUrl page = downloadPage();
        // Only a well-formed secure address goes to the browser.
        const bool usable = page.isValid() && SecureEndpoint::isAllowed(page);
        // The launcher runs only for a usable address. After a refusal or a failed launch the
        // dialog stays open, so the user can try again or cancel.
        if (!usable || !urlLauncher()(page)) {
            qDebug().noquote() << "Could not launch " + page.toString();
            return;
        }
        if (guard)
            guard->done();
    });
    co_await showAppDialog(context, dialog, true);
}
