#pragma once
// The Bluetooth transport's view of the user's grant: UserPermissions' name prefixes and its
// change notification.
#include "model/bms_model/communication/ble_name_filter.h"

class UserPermissions;

class UserPermissionsBleNameFilter final : public BleNameFilter {
    Q_OBJECT
public:
    explicit UserPermissionsBleNameFilter(UserPermissions& permissions, QObject* parent = nullptr);

    QStringList blePrefixes() const override;
    bool matchesBleName(const std::optional<QString>& name) const override;

private:
    UserPermissions& _permissions;
};
