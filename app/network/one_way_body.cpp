/*
 * Serves a byte array front to back, with _taken as the only position.
 */
#include "network/one_way_body.h"

#include <algorithm>
#include <cstring>

OneWayBody::OneWayBody(QByteArray bytes, QObject* parent) : QIODevice(parent), _bytes(std::move(bytes))
{
    open(QIODevice::ReadOnly | QIODevice::Unbuffered);
}

qint64 OneWayBody::bytesAvailable() const { return _bytes.size() - _taken + QIODevice::bytesAvailable(); }

qint64 OneWayBody::readData(char* data, qint64 maxSize)
{
    const qint64 count = std::min<qint64>(maxSize, _bytes.size() - _taken);
    // -1 tells that the body is used up, at once for an empty one; 0 answers a read of no bytes
    // before that.
    if (count <= 0)
        return _taken == _bytes.size() ? -1 : 0;
    std::memcpy(data, _bytes.constData() + _taken, std::size_t(count));
    _taken += count;
    return count;
}
