/*
 * Presents the parts as one seekable, read-only device; each read walks them from the first to
 * find its position, so no joined copy is made.
 */
#include "pack_served_text.h"

#include <algorithm>
#include <cstring>

PackServedText::PackServedText(std::vector<QByteArray> parts, QObject* parent)
    : QIODevice(parent), _parts(std::move(parts))
{
    for (const QByteArray& part : _parts)
        _size += part.size();
    open(QIODevice::ReadOnly);
}

qint64 PackServedText::readData(char* data, qint64 maxSize)
{
    qint64 at = pos();
    if (at >= _size)
        return -1;
    qint64 copied = 0;
    for (const QByteArray& part : _parts) {
        if (copied == maxSize)
            break;
        // With parts of 3 and 5 bytes and a position of 4, the first is skipped and copying starts
        // at byte 1 of the second.
        if (at >= part.size()) {
            at -= part.size();
            continue;
        }
        const qint64 n = std::min<qint64>(part.size() - at, maxSize - copied);
        std::memcpy(data + copied, part.constData() + at, size_t(n));
        copied += n;
        at = 0;
    }
    return copied;
}
