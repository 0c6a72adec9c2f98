#pragma once
// Reads and writes the access records (templates, user policies, directory entries)
// through the backend's document interface. Lists are read page by page, 50 at a time.
#include <optional>
#include <vector>

#include <QString>
#include <QStringList>
#include <qcoro/qcorotask.h>

#include "appwrite/access_record.h"
#include "core/json.h"

class AppwriteClient;

class AppwriteAccessStore {
public:
    static constexpr int kPageSize = 50;

    explicit AppwriteAccessStore(AppwriteClient& client);

    // Every matching record, in id order.
    QCoro::Task<std::vector<AccessRecord>> list(AccessCollection collection, std::optional<QString> field = std::nullopt,
                                                std::optional<Json> value = std::nullopt);
    // A missing document fails with 404.
    QCoro::Task<AccessRecord> get(AccessCollection collection, QString documentId);
    QCoro::Task<AccessRecord> create(AccessCollection collection, Json data, QString documentId, QStringList permissions);
    QCoro::Task<AccessRecord> update(AccessCollection collection, QString documentId, Json data);
    QCoro::Task<void> remove(AccessCollection collection, QString documentId);

    // The guest template's data, or none when none is stored. Throws AccessFormatError
    // "Multiple guest_default templates found" when the name is taken twice.
    QCoro::Task<std::optional<Json>> readGuestTemplate();

private:
    AppwriteClient& _client;
};
