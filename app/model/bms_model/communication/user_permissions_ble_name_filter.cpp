#include "model/bms_model/communication/user_permissions_ble_name_filter.h"

#include "appwrite/user_permissions.h"

UserPermissionsBleNameFilter::UserPermissionsBleNameFilter(UserPermissions& permissions, QObject* parent)
    : BleNameFilter(parent), _permissions(permissions)
{
    QObject::connect(&_permissions, &UserPermissions::changed, this, &BleNameFilter::changed);
}

QStringList UserPermissionsBleNameFilter::blePrefixes() const { return _permissions.blePrefixes(); }

bool UserPermissionsBleNameFilter::matchesBleName(const std::optional<QString>& name) const
{
    return name && _permissions.matchesBleName(*name);
}
