#include "core/set_aside_files.h"

#include <stdexcept>
#include <utility>

#include <QDir>
#include <QFileInfo>
#include <QLoggingCategory>

#include "core/clock.h"

Q_LOGGING_CATEGORY(lcSetAsideFiles, "quorvane.files.setaside")

namespace {
bool present(const QString& path)
{
    const QFileInfo info(path);
    return info.exists() || info.isSymLink();
}

QString reasonName(SetAsideFile::Reason reason)
{
    if (reason == SetAsideFile::Reason::newer)
        return QStringLiteral("newer");
    return reason == SetAsideFile::Reason::foreign ? QStringLiteral("foreign") : QStringLiteral("damaged");
}
} // namespace

SetAsideFiles& SetAsideFiles::instance()
{
    static SetAsideFiles files;
    return files;
}

SetAsideFile SetAsideFiles::setAside(const QString& path, SetAsideFile::Reason reason, const QStringList& companions)
{
    QStringList moving;
    for (const QString& companion : companions)
        if (present(companion))
            moving << companion;
    const auto targetOf = [&path](const QString& from, const QString& ending) {
        return from.startsWith(path) ? path + ending + from.mid(path.size()) : from + ending;
    };
    // The time tells the user when; the count keeps two in one second apart.
    const QString stamp = QLatin1Char('.') + reasonName(reason) + QLatin1Char('-')
        + Clock::instance().nowUtc().toString(QStringLiteral("yyyyMMdd'T'HHmmss'Z'"));
    QString ending = stamp;
    for (int n = 2;; ++n) {
        bool free = !present(path + ending);
        for (const QString& companion : moving)
            free = free && !present(targetOf(companion, ending));
        if (free)
            break;
        if (n > 1000)
            throw std::runtime_error("no free name to set aside " + path.toStdString());
        ending = stamp + QLatin1Char('-') + QString::number(n);
    }
    for (const QString& companion : moving) {
        if (!QDir().rename(companion, targetOf(companion, ending)))
            throw std::runtime_error("cannot set aside " + companion.toStdString());
    }
    const SetAsideFile file{path, path + ending, reason};
    if (!QDir().rename(path, file.setAsidePath))
        throw std::runtime_error("cannot set aside " + path.toStdString());
    qCWarning(lcSetAsideFiles).noquote() << "set aside" << reasonName(reason) << "file" << path << "as"
                                         << file.setAsidePath;
    _untold.push_back(file);
    Q_EMIT added();
    return file;
}

void SetAsideFiles::leftInPlace(const QString& path, SetAsideFile::Reason reason, const QString& cause)
{
    _untold.push_back(SetAsideFile{path, QString(), reason, cause});
    Q_EMIT added();
}

void SetAsideFiles::leftInPlaceOnce(const QString& path, SetAsideFile::Reason reason, const QString& cause)
{
    if (_toldInPlace.contains(path))
        return;
    _toldInPlace << path;
    leftInPlace(path, reason, cause);
}

std::vector<SetAsideFile> SetAsideFiles::takeUntold()
{
    return std::exchange(_untold, {});
}
