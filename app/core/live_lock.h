#pragma once
// A lock that lives exactly as long as its owner: "<token>.lock" in a folder, held with
// flock() by the process that made it. Another process tells a live owner from a gone one by
// trying the lock, which a process number cannot do: a number means nothing across PID
// namespaces (containers, sandboxed packages) or machines sharing a home folder, and a gone
// process's number is soon another's. The kernel drops the lock with the owner, however it
// ends.
#include <memory>

#include <QString>
#include <QStringList>

class LiveLock {
public:
    // A new lock in folder (made with its parents), held until destroyed; none when the
    // folder or the file cannot be made or locked.
    static std::unique_ptr<LiveLock> take(const QString& folder);
    // The one lock at path that one owner at a time holds (a file's writers take turns by
    // it), tried without waiting: none when another live owner holds it (*busy set) or the
    // file cannot be made or locked (*busy clear, the system's error in *error). Released,
    // the file goes, so that no owner holds a file without a name.
    static std::unique_ptr<LiveLock> takeNamed(const QString& path, bool* busy = nullptr, int* error = nullptr);
    ~LiveLock();
    LiveLock(const LiveLock&) = delete;
    LiveLock& operator=(const LiveLock&) = delete;

    // Names this owner among the others: 16 lower-case hexadecimal digits.
    const QString& token() const { return _token; }

    // Whether a live owner holds token's lock in folder. A lock file that nobody holds is
    // removed on the way. Anything that cannot be tried (another kind of file, a file system
    // without locks, no access) counts as held: only what is proven gone is given up.
    static bool held(const QString& folder, const QString& token);
    // The owners proven gone: their lock files in folder are there and nobody holds them
    // (the files are left; held() removes them). A missing file proves nothing where folders
    // differ (another configuration folder shares the temporary folder).
    static QStringList goneTokens(const QString& folder);
    // The tokens whose locks in folder are held now; the files of the others are removed.
    static QStringList heldTokens(const QString& folder);
    static bool isToken(const QString& text);

private:
    LiveLock(QString path, QString token, int fd) : _path(std::move(path)), _token(std::move(token)), _fd(fd) {}

    QString _path;
    QString _token;
    int _fd;
};
