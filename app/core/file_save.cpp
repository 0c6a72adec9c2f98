#include "core/file_save.h"

#include <QSaveFile>

FileSave::FileSave(const QString& path)
    : _file(std::make_unique<QSaveFile>(path))
{
}

FileSave::~FileSave()
{
    if (_file->isOpen())
        _file->cancelWriting();
}

bool FileSave::open()
{
    // Unbuffered: each write reaches the file at once, so a full disk shows in write().
    if (_file->open(QIODevice::WriteOnly | QIODevice::Unbuffered))
        return true;
    return fail();
}

bool FileSave::write(const QByteArray& bytes)
{
    if (_failed || !_file->isOpen())
        return false;
    if (_file->write(bytes) != bytes.size())
        return fail();
    return true;
}

bool FileSave::commit()
{
    if (_failed || !_file->isOpen())
        return false;
    // Nothing should be left in a buffer; should anything be, it must reach the file first.
    if (!_file->flush())
        return fail();
    if (!_file->commit()) {
        _error = _file->errorString();
        _failed = true;
        return false;
    }
    return true;
}

bool FileSave::fail()
{
    if (!_failed)
        _error = _file->errorString();
    _failed = true;
    if (_file->isOpen())
        _file->cancelWriting();
    return false;
}

std::optional<QString> FileSave::replace(const QString& path, const QByteArray& bytes)
{
    FileSave file(path);
    if (file.open() && file.write(bytes) && file.commit())
        return std::nullopt;
    return file.errorString();
}
