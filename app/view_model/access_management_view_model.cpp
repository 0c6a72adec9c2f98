/*
 * Holds the page's state and changes it through two coroutines and a synchronous revocation,
 * announcing each new state through notify(). While a coroutine waits, the object may be
 * destroyed, disposed or revoked, so after each service call it checks this before it touches a
 * member. Deleting a template ends in a fresh load or a revocation where the outcome calls for
 * one.
 */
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
    // The local copy keeps the service alive during the call even if this object goes away.
    const std::shared_ptr<AccessManagementService> service = _service;
    std::optional<AccessManagementSnapshot> loaded;
    std::exception_ptr failure;
    try {
        loaded = co_await service->load();
    } catch (...) {
        failure = std::current_exception();
    }
    // self is tested first, since the other two read members. If revoke() raised the generation
    // from 1 to 2, a result for 1 ends here and leaves _loading to whoever owns the newer state.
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

QCoro::Task<std::optional<ManagementError>> AccessManagementViewModel::deleteTemplate(QString templateId)
{
    QPointer<AccessManagementViewModel> self(this);
    const std::shared_ptr<AccessManagementService> service = _service;
    std::exception_ptr failure;
    try {
        co_await service->deleteTemplate(templateId);
    } catch (...) {
        failure = std::current_exception();
    }
    // An empty result can therefore also mean that nobody is left to tell, whatever became of the
    // delete.
    if (!self || _disposed)
        co_return std::nullopt;
    std::optional<ManagementError> error;
    if (failure) {
        qWarning().noquote() << QStringLiteral("Access template delete failed: ") + AppwriteException::textOf(failure);
        error = classifyManagementError(failure);
        bool noRight = false;
        // An exception_ptr can be examined only by throwing it again.
        try {
            std::rethrow_exception(failure);
        } catch (const AppwriteException& e) {
            noRight = e.isNoRight();
        } catch (...) {
        }
        if (noRight) {
            revoke(ManagementError::permission);
            co_return error;
        }
    }
    if (!error || *error == ManagementError::network)
        co_await load();
    co_return error;
}

void AccessManagementViewModel::revoke(ManagementError reason)
{
    if (_disposed || (_locked && _error == reason))
        return;
    ++_generation;
    // The overtaken load returns early and will not clear this flag itself, so later loads would
    // be refused.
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
