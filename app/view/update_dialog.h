#pragma once
// The application update dialog: the release text of the published version and a button
// that opens the download page in the browser.
#include <functional>

#include <QUrl>
#include <qcoro/qcorotask.h>

#include "appwrite/version_app.h"

class QWidget;

class UpdateDialog {
public:
    // Shows the dialog over the context's window; completes when it is closed.
    static QCoro::Task<void> showUpdateDialog(QWidget* context, VersionApp version);
    // The download page of the deployment; "Jump" opens it only when it is a valid https
    // address (or a loopback address).
    static QUrl downloadPage();
    // Hands the address to the browser; false when it cannot be opened. Tests replace it.
    static std::function<bool(const QUrl&)>& urlLauncher();
};
