#include "view_model/access_management_view_model.h"

#include <QDebug>
#include <QPointer>

#include "appwrite/access_management_service.h"
#include "appwrite/appwrite_exception.h"

AccessManagementViewModel::AccessManagementViewModel(std::shared_ptr<AccessManagementService> service, QObject* parent)
    : QObject(parent), _service(std::move(service))
{
}

AccessManagementViewModel::~AccessManagementViewModel() = default;

void AccessManagementViewModel::notify()
{
    if (!_disposed)
        Q_EMIT changed();
}

QCoro::Task<void> AccessManagementViewModel::load()
{
    if (_loading || _disposed)
        co_return;
    const quint64 generation = ++_generation;
    _loading = true;
    _error.reset();
    notify();
    QPointer<AccessManagementViewModel> self(this);
    const std::shared_ptr<AccessManagementService> service = _service;
    std::optional<AccessManagementSnapshot> loaded;
    std::exception_ptr failure;
    try {
        loaded = co_await service->load();
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self || _disposed || _generation != generation)
        co_return;
    if (failure) {
        qWarning().noquote() << QStringLiteral("Access management load failed: ") + AppwriteException::textOf(failure);
        _error = classifyManagementError(failure);
        _locked = *_error == ManagementError::permission;
        _snapshot.reset();
    } else {
        _snapshot = std::move(loaded);
        _locked = false;
    }
    _loading = false;
    notify();
}

void AccessManagementViewModel::revoke(ManagementError reason)
{
    if (_disposed || (_locked && _error == reason))
        return;
    ++_generation;
    _loading = false;
    _locked = true;
    _snapshot.reset();
    _error = reason;
    notify();
}

void AccessManagementViewModel::dispose()
{
    _disposed = true;
    disconnect(this, &AccessManagementViewModel::changed, nullptr, nullptr);
}
