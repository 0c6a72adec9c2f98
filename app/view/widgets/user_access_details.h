#pragma once
// The signed-in user's own effective features (by id) and Bluetooth name prefixes as
// chips; rebuilt whenever the permissions notify.
#include <QWidget>

class AccessChipList;
class QLabel;
class UserPermissions;

class UserAccessDetails : public QWidget {
    Q_OBJECT
public:
    explicit UserAccessDetails(UserPermissions& permissions, QWidget* parent = nullptr);

    QStringList featureIds() const;
    QStringList prefixes() const;

private:
    void refresh();

    UserPermissions& _permissions;
    AccessChipList* _features;
    AccessChipList* _prefixes;
    QLabel* _noFeatures;
    QLabel* _noPrefixes;
};
