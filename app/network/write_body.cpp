#include "network/write_body.h"

#include <algorithm>
#include <cstring>

WriteBody::WriteBody(QByteArray bytes, bool viaHttpProxy, std::function<bool()> keptConnection, QObject* parent)
    : QIODevice(parent), _bytes(std::move(bytes)), _viaHttpProxy(viaHttpProxy), _keptConnection(std::move(keptConnection))
{
    open(QIODevice::ReadOnly | QIODevice::Unbuffered);
}

qint64 WriteBody::bytesAvailable() const { return _bytes.size() - _taken + QIODevice::bytesAvailable(); }

bool WriteBody::reset()
{
    switch (_sending) {
    case Sending::first:
        _sending = _viaHttpProxy ? Sending::againThroughProxy : _keptConnection() ? Sending::again : Sending::spent;
        break;
    case Sending::again:
        // One rewind for the new connection; Qt may ask again after that sending went out.
        _sending = Sending::spent;
        break;
    case Sending::againThroughProxy:
        // Qt asks more than once before it answers a 407; once that sending began, it is
        // the last.
        if (_againUnderway)
            _sending = Sending::spent;
        break;
    case Sending::spent: break;
    }
    if (_sending == Sending::spent)
        return false;
    _taken = 0;
    return true;
}

qint64 WriteBody::readData(char* data, qint64 maxSize)
{
    sendingUnderway();
    const qint64 count = std::min<qint64>(maxSize, _bytes.size() - _taken);
    if (count <= 0)
        return _taken == _bytes.size() ? -1 : 0;
    std::memcpy(data, _bytes.constData() + _taken, std::size_t(count));
    _taken += count;
    return count;
}
