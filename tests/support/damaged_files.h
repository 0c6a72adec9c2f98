#pragma once
// Stored files as a crash, a full disk or another program leaves them: a file of ours
// damaged in place, or a database of another program where ours should be.
#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QString>
#include <QStringList>

#include "core/sqlite_database.h"

enum class FileDamage {
    cutShort,     // the end lost: a write that never finished, a full disk
    zeroFilled,   // the size kept, the bytes gone: a crash before the data reached the disk
    overwritten,  // something else written over it
    notADatabase, // a text where the database should be
};

inline QByteArray fileBytes(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

inline bool writeFileBytes(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

// Damages the file at path in place; returns its bytes as they are now.
inline QByteArray damageFile(const QString& path, FileDamage damage)
{
    QByteArray bytes = fileBytes(path);
    switch (damage) {
    case FileDamage::cutShort:
        bytes.truncate(bytes.size() * 3 / 4 + 7);
        break;
    case FileDamage::zeroFilled:
        bytes.fill('\0');
        break;
    case FileDamage::overwritten: {
        QRandomGenerator random(50);
        for (char& byte : bytes)
            byte = char(random.bounded(256));
        break;
    }
    case FileDamage::notADatabase:
        bytes = "These are the notes of another program, not a database.\n";
        break;
    }
    writeFileBytes(path, bytes);
    return bytes;
}

// A database of another program (two 4 KiB pages, one table, schema version 0) at path.
inline QByteArray writeForeignDatabase(const QString& path)
{
    SqliteDatabase::open(path, SqliteSchema{0, {QStringLiteral("CREATE TABLE notes (id INTEGER PRIMARY KEY, body TEXT)")}})
        ->execute(QStringLiteral("INSERT INTO notes (body) VALUES ('kept')"));
    return fileBytes(path);
}

// The names in a folder that begin with prefix, sorted.
inline QStringList namesStartingWith(const QString& folder, const QString& prefix)
{
    QStringList names = QDir(folder).entryList({prefix + QLatin1Char('*')}, QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot,
                                               QDir::Name);
    return names;
}
