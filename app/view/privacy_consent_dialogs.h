#pragma once
#include <exception>
// The two consent dialogs (neither closes without an answer), the privacy policy link and
// the shared failure note. Storing a choice is the privacy preferences' work; these only
// ask, hand the answer over and report a failure.
#include <QString>
#include <qcoro/qcorotask.h>

class PrivacyPreferences;
class QWidget;

// Shows the upload consent dialog, stores the answer and returns it; false when no answer
// came or storing failed.
QCoro::Task<bool> showCloudConsentDialog(QWidget* context, PrivacyPreferences* preferences);
// Shows the diagnostics consent dialog and stores the answer.
QCoro::Task<void> showDiagnosticsConsentDialog(QWidget* context, PrivacyPreferences* preferences);
// Opens the privacy policy page in the default browser.
QCoro::Task<void> openPrivacyPolicy(QWidget* context);

// The danger note shared by every storing path.
QString privacySettingsFailureText();
// The text for a failure of a consent change: what it is where that is known (the
// deployment's crash-report address cannot be used), the general one otherwise.
QString privacySettingsFailureText(const std::exception& error);
void showPrivacySettingsFailure(QWidget* context);
void showPrivacySettingsFailure(QWidget* context, const std::exception& error);
// The privacy contact address of the deployment.
QString privacyContactEmail();
// The explanation of what a withdrawal does.
QString privacyWithdrawalText();
