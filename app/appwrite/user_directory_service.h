#pragma once
// Keeps the signed-in user's entry in the user directory: created when missing, renamed
// when the account's name changed.
#include <functional>

#include <QString>
#include <qcoro/qcorotask.h>

class AppwriteAccessStore;

class UserDirectoryService {
public:
    UserDirectoryService(AppwriteAccessStore& store, std::function<QString()> uniqueId);

    // stillCurrent is asked after the read; when it says no, nothing is written.
    QCoro::Task<void> synchronize(std::function<bool()> stillCurrent, QString name, QString userId);

private:
    AppwriteAccessStore& _store;
    std::function<QString()> _uniqueId;
};
