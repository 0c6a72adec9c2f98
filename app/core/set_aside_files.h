#pragma once
// Stored files the program could not use, moved beside themselves under a name that says
// why, so that it can start a new one and lose nothing of the old: the user is told which
// file went where (once each) and can look into it or put it back. A file that was only
// busy or could not be opened is never set aside; only one that was read and found
// unusable. Such a file, left where it is while the program goes on without it for the
// run, is told the same way with the system's reason (leftInPlace).
#include <vector>

#include <QObject>
#include <QString>
#include <QStringList>

struct SetAsideFile {
    // notOpened: a stored file left in place, unused for the run; notWritten: one that was
    // read but cannot be written, its values kept for the run; settingsNotRead: the
    // deployment settings file, ignored. None of them has a set-aside path. newer: a
    // database of a later version of this program, set aside like a foreign one. reopened:
    // a file replaced or removed while in use, the one at its place now used instead;
    // readOnly: a file that can only be read, shown but not written. Neither is moved.
    enum class Reason { damaged, foreign, notOpened, settingsNotRead, notWritten, newer, reopened, readOnly };

    QString originalPath;
    QString setAsidePath;
    Reason reason = Reason::damaged;
    // Why it could not be used, as the system or the reader said (notOpened, settingsNotRead).
    QString cause;
};

class SetAsideFiles : public QObject {
    Q_OBJECT
public:
    static SetAsideFiles& instance();

    // Renames path to "<path>.<damaged|foreign>-<UTC time>" (with "-2", "-3", ... where that
    // name is taken) and each existing companion with the same ending: a companion named
    // after the file ("<path>-journal") becomes "<new path>-journal", any other
    // ("reports") "reports.<same ending>". The companions go first, so that a failure never
    // leaves the file's companions behind with a new file. Throws std::runtime_error when a
    // rename fails; UI thread only.
    SetAsideFile setAside(const QString& path, SetAsideFile::Reason reason, const QStringList& companions = {});

    // A file the program goes on without, left as it is; told like a file set aside.
    void leftInPlace(const QString& path, SetAsideFile::Reason reason, const QString& cause);
    // The same, once a run for a path: a store that tries its file at each use tells it once.
    void leftInPlaceOnce(const QString& path, SetAsideFile::Reason reason, const QString& cause);

    // The files set aside that the user has not been told of yet; taken, so each is told once.
    std::vector<SetAsideFile> takeUntold();
    bool hasUntold() const { return !_untold.empty(); }

Q_SIGNALS:
    // After each file set aside.
    void added();

private:
    SetAsideFiles() = default;

    std::vector<SetAsideFile> _untold;
    QStringList _toldInPlace;
};
