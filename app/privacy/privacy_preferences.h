#pragma once
// The two privacy consents and the gate that every device connection asks.
// (Loading, storing and withdrawal are filled in with the consent work.)
#include <QObject>

class PrivacyPreferences : public QObject {
    Q_OBJECT
public:
    static PrivacyPreferences& instance();

    bool initialized() const { return _initialized; }
    bool cloudUploadEnabled() const { return _cloudUploadEnabled; }

private:
    bool _initialized = false;
    bool _cloudUploadEnabled = false;
};
