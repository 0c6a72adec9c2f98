#pragma once
// The privacy card of the user panel: the upload consent's state with the button that
// gives or withdraws it, the policy link, the diagnostics switch and the contact address.
// It keeps nothing itself and redraws whenever the privacy preferences notify.
#include <QWidget>
#include <qcoro/qcorotask.h>

class AppElidedLabel;
class PrivacyPreferences;
class QCheckBox;
class QLabel;
class QPushButton;

class PrivacyControls : public QWidget {
    Q_OBJECT
public:
    explicit PrivacyControls(PrivacyPreferences& preferences, QWidget* parent = nullptr);

    AppElidedLabel* statusLabel() const { return _status; }
    QPushButton* uploadButton() const { return _upload; }
    QCheckBox* diagnosticsSwitch() const { return _diagnostics; }

    // What a press on the upload button and a toggle of the switch do.
    QCoro::Task<void> onUploadPressed();
    QCoro::Task<void> onDiagnosticsToggled(bool on);

private:
    void refresh();

    PrivacyPreferences& _preferences;
    AppElidedLabel* _status;
    QPushButton* _upload;
    QCheckBox* _diagnostics;
};

// The withdrawal confirmation: true only for "Withdraw Consent and Disconnect BMS".
QCoro::Task<bool> showWithdrawalConfirmation(QWidget* context);
