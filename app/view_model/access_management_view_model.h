#pragma once
// The state behind the access management page: the last snapshot, the last error, a
// single-flight load and a revocation for when the signed-in user loses the right. A
// generation counter drops the result of a load overtaken by a newer load or a revocation.
#include <memory>
#include <optional>

#include <QString>

#include <QObject>
#include <qcoro/qcorotask.h>

#include "appwrite/access_management_snapshot.h"
#include "appwrite/management_error.h"

class AccessManagementService;

class AccessManagementViewModel : public QObject {
    Q_OBJECT
public:
    explicit AccessManagementViewModel(std::shared_ptr<AccessManagementService> service, QObject* parent = nullptr);
    ~AccessManagementViewModel() override;

    AccessManagementService& service() const { return *_service; }
    const std::optional<AccessManagementSnapshot>& snapshot() const { return _snapshot; }
    std::optional<ManagementError> error() const { return _error; }
    bool loading() const { return _loading; }
    bool locked() const { return _locked; }
    bool disposed() const { return _disposed; }
    quint64 generation() const { return _generation; }

    // Never fails: a failure becomes error(). Returns at once while a load runs.
    QCoro::Task<void> load();
    // Deletes the template and shows what is stored then: reloads after a success, and after
    // a network failure too (the delete may have been done). 401 and 403 revoke. Gives the
    // failure, none after a success.
    QCoro::Task<std::optional<ManagementError>> deleteTemplate(QString templateId);
    // Withdraws the data at once and locks editing.
    void revoke(ManagementError reason = ManagementError::permission);
    void dispose();

Q_SIGNALS:
    void changed();

private:
    void notify();

    std::shared_ptr<AccessManagementService> _service;
    std::optional<AccessManagementSnapshot> _snapshot;
    std::optional<ManagementError> _error;
    bool _loading = false;
    bool _locked = false;
    bool _disposed = false;
    quint64 _generation = 0;
};
