#pragma once
// A file the user chose in an open dialog: its base name, and the read that yields its
// bytes (with the reader's own size limit) when called.
#include <functional>

#include <QByteArray>
#include <QString>
#include <qcoro/qcorotask.h>

struct PackFileSelection {
    QString fileName;
    std::function<QCoro::Task<QByteArray>()> read;
};
