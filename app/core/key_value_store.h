#pragma once
// The preference store. Writes that cannot be persisted throw PreferenceStoreError, so
// callers that promise "nothing lost" can report the failure instead of pretending.
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>

#include <QString>

class QSettings;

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

// QSettings in INI format at a given path. Every read checks that the file could be read
// (an unreadable file is an error, not "no value"); every write is its own transaction,
// synced and checked, and undone in memory when it fails so it can never reach the file later.
// A file that cannot be parsed is set aside (SetAsideFiles) and a new one started. A file
// that cannot be opened at all (another user's, a folder in its place) is left as it is:
// the store then keeps the session's values in memory, and the user is told which file
// and why (SetAsideFiles::leftInPlace).
class QSettingsKeyValueStore final : public KeyValueStore {
public:
    explicit QSettingsKeyValueStore(const QString& filePath);
    ~QSettingsKeyValueStore() override;

    std::optional<QString> getString(const QString& key) const override;
    std::optional<bool> getBool(const QString& key) const override;
    bool contains(const QString& key) const override;
    void setString(const QString& key, const QString& value) override;
    void setBool(const QString& key, bool value) override;
    void remove(const QString& key) override;
    bool sessionOnly() const override { return _session.has_value(); }

    // <application config folder>/preferences.ini
    static QString defaultPath();

private:
    // A QSettings on the file, the file set aside first when it cannot be parsed.
    std::unique_ptr<QSettings> openFile() const;
    // The stored value, or none; throws PreferenceStoreError when the file cannot be read.
    std::optional<QString> read(const QString& key) const;
    // Sets (value) or removes (none) one key as one transaction.
    void write(const QString& key, const std::optional<QString>& value, const char* what);
    // The file could not be opened: from now on the values live in memory.
    void keepSessionOnly() const;

    QString _filePath;
    mutable std::optional<std::map<QString, QString>> _session;
};
