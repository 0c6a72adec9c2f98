#include "core/read_exactly.h"

#include <QIODevice>

bool readExactly(QIODevice& device, std::uint8_t* out, qint64 size)
{
    for (qint64 done = 0; done < size;) {
        const qint64 got = device.read(reinterpret_cast<char*>(out + done), size - done);
        if (got <= 0)
            return false;
        done += got;
    }
    return true;
}
