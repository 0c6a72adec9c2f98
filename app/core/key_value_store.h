#pragma once
// The preference store. Writes that cannot be persisted throw PreferenceStoreError, so
// callers that promise "nothing lost" can report the failure instead of pretending.
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>

#include <QString>
#include <QVariant>

#include "core/clock.h"
#include "core/set_aside_files.h"

class PreferenceStoreError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class KeyValueStore {
public:
    virtual ~KeyValueStore() = default;

    virtual std::optional<QString> getString(const QString& key) const = 0;
    virtual std::optional<bool> getBool(const QString& key) const = 0;
    virtual bool contains(const QString& key) const = 0;
    virtual void setString(const QString& key, const QString& value) = 0;
    virtual void setBool(const QString& key, bool value) = 0;
    virtual void remove(const QString& key) = 0;
    // The store keeps this session's values only: its file could not be opened.
    virtual bool sessionOnly() const { return false; }

    // The process-wide store: the user's preference file unless a test installed another.
    static KeyValueStore& instance();
    // Installs a store (nullptr restores the default). The caller keeps ownership.
    static void setInstance(KeyValueStore* store);
};

// QSettings in INI format at a given path, read once at the first use and kept in memory:
// every read is answered from there. Each write goes to memory at once; the file follows
// beside the UI loop, on a thread of its own, with every change made meanwhile in one save
// (rendered by QSettings beside the file, put in its place whole and synced, under the
// file's lock), merged with what another instance wrote meanwhile. What a killed save left
// beside the file is swept at the next first use. Only a regular file, or a link that ends
// at one, is read or written: a named pipe, a socket, a device or a folder in its place is
// never opened. A file that cannot be parsed, or is larger than kMaxFileBytes, is set aside
// (SetAsideFiles) and a new one started. A file that cannot be read at all (another user's,
// a folder in its place), or cannot be written (read-only, a full disk, its lock held by
// another program for longer than kLockWait), is left as it is: the store then keeps the
// session's values in memory, read ones included, and the user is told once which file and
// why (SetAsideFiles::leftInPlace).
class QSettingsKeyValueStore final : public KeyValueStore {
public:
    // How long a write waits for a lock another program holds, without blocking the caller.
    static constexpr Millis kLockWait{1500};
    // A larger file is no preference file of ours (a few kilobytes): it is set aside.
    static constexpr qint64 kMaxFileBytes = 8 * 1024 * 1024;

    explicit QSettingsKeyValueStore(const QString& filePath);
    // Waits for a save in flight and saves what is left: nothing written is lost at the end.
    ~QSettingsKeyValueStore() override;

    std::optional<QString> getString(const QString& key) const override;
    std::optional<bool> getBool(const QString& key) const override;
    bool contains(const QString& key) const override;
    void setString(const QString& key, const QString& value) override;
    void setBool(const QString& key, bool value) override;
    void remove(const QString& key) override;
    bool sessionOnly() const override { return _sessionOnly; }
    // A write is being saved, or waits for the file's lock.
    bool writePending() const { return _flight != nullptr || _retry.active(); }

    // <application config folder>/preferences.ini
    static QString defaultPath();

    // The file's values, their stamp and why they could not be read; used beside the UI loop.
    struct FileValues;
    struct SaveInput;
    struct SaveOutcome;

private:
    struct Flight;
    // Reads the file into memory, the first time only.
    void load() const;
    std::optional<QString> read(const QString& key) const;
    // Sets (value) or removes (none) one key, in memory and then in the file.
    void write(const QString& key, const std::optional<QString>& value);
    // Hands this session's changes to a save beside the UI loop.
    void startSave();
    void finishSave(const SaveOutcome& outcome);
    // The file cannot be used: from now on the values live in memory only.
    void keepSessionOnly(const QString& cause, SetAsideFile::Reason reason) const;

    QString _filePath;
    mutable bool _loaded = false;
    mutable bool _sessionOnly = false;
    // Storage keys to values, as the file holds them.
    mutable std::map<QString, QVariant> _values;
    // This session's changes not in the file yet (none: removed), laid over what another
    // instance wrote meanwhile.
    std::map<QString, std::optional<QVariant>> _unsaved;
    // The file as last read or written (size, modification time), to see another's write.
    mutable std::optional<std::pair<qint64, qint64>> _seen;
    // The save beside the UI loop, with the changes it carries.
    std::shared_ptr<Flight> _flight;
    TimerHandle _retry;
    qint64 _lockWaitEndsMs = 0;
};
