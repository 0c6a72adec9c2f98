#pragma once
// A decoded, validated pack: its metadata and state records, the JavaScript body and the
// body's SHA-256. The records are shared read-only, so copies of a package are cheap.
#include <memory>

#include <QString>
#include <QStringList>

#include "core/json.h"

class PackPackage {
public:
    // bodyHash stays empty in a package built for saving; decoding the saved bytes fills it.
    PackPackage(Json metadata, Json persistentConfig, QString source, QString bodyHash = {});

    const Json& metadata() const { return *_metadata; }
    const Json& persistentConfig() const { return *_persistentConfig; }
    const QString& source() const { return _source; }
    const QString& bodyHash() const { return _bodyHash; }

    // Read straight from the metadata, which the codec has validated.
    QString displayName() const;
    QString packageId() const;
    QString packageVersion() const;
    int sdkMajor() const;
    QStringList requestedCapabilities() const;

private:
    QString text(const char* key) const;

    std::shared_ptr<const Json> _metadata;
    std::shared_ptr<const Json> _persistentConfig;
    QString _source;
    QString _bodyHash;
};
