#pragma once
// The entry point of the keychain library (data/keychain.so), which the session secret store
// loads the first time it asks the keychain: linking qtkeychain into the application loaded
// it at every start.
#include <functional>

#include <QString>

enum class KeychainJobKind { read, write, remove };

// How a job ended: qtkeychain's errors, one for one.
enum class KeychainJobError {
    none,
    entryNotFound,
    couldNotDeleteEntry,
    accessDeniedByUser,
    accessDenied,
    noBackendAvailable,
    notImplemented,
    other
};

struct KeychainJobResult {
    KeychainJobError error = KeychainJobError::other;
    QString text; // what a read found
};

// Starts one job for the entry key of service (text is what a write stores), without the
// insecure fallback; done runs once, on the calling thread's event loop, when the job ends.
using KeychainJobStarter = void (*)(KeychainJobKind kind, const QString& service, const QString& key,
                                    const QString& text, std::function<void(KeychainJobResult)> done);
inline constexpr const char* kKeychainJobStarterName = "quorvaneStartKeychainJob";
