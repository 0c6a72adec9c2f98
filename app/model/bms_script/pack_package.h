#pragma once
// A decoded, validated pack: its metadata and state records, the JavaScript body and the
// body's SHA-256. The records and the body are shared read-only, so copies of a package are
// cheap. The body is kept as the file holds it, UTF-8: the page takes it so, and a body of
// 16 MiB is neither decoded to UTF-16 nor encoded back on its way there.
#include <memory>

#include <QByteArray>
#include <QString>
#include <QStringList>

#include "core/json.h"

class PackPackage {
public:
    // bodyHash stays empty in a package built for saving; decoding the saved bytes fills it.
    PackPackage(Json metadata, Json persistentConfig, QString source, QString bodyHash = {});
    // The same with the body as valid UTF-8, taken as it is.
    static PackPackage withBody(Json metadata, Json persistentConfig, QByteArray body, QString bodyHash = {});

    const Json& metadata() const { return *_metadata; }
    const Json& persistentConfig() const { return *_persistentConfig; }
    // The body in UTF-8, and decoded.
    const QByteArray& body() const { return _body; }
    QString source() const { return QString::fromUtf8(_body); }
    const QString& bodyHash() const { return _bodyHash; }

    // Read straight from the metadata, which the codec has validated.
    QString displayName() const;
    QString packageId() const;
    QString packageVersion() const;
    int sdkMajor() const;
    QStringList requestedCapabilities() const;

private:
    PackPackage(Json metadata, Json persistentConfig, QByteArray body, QString bodyHash);
    QString text(const char* key) const;

    std::shared_ptr<const Json> _metadata;
    std::shared_ptr<const Json> _persistentConfig;
    QByteArray _body;
    QString _bodyHash;
};
