#pragma once
// The scratch files of our exports carry a name that only they make, with the token of the
// live lock (LiveLock) that the process making them holds in the record folder, so that a
// later start can remove what a killed process left behind: a chart export's folder in the
// temporary folder ("quorvane-scratch-<token>-<6 letters>"). Earlier versions saved through
// a copy of their own beside the target ("<target>.quorvane-save-<token>-<6 letters>") and
// recorded its folder in the record folder while it ran; the sweep still takes those when
// their owner is gone (saves now go through QSaveFile). Only what a lock file left unheld
// proves gone is removed: a running instance's scratch (in another PID namespace or on
// another machine sharing the folder too), an owner whose lock lies in another
// configuration's folder, and every other name stay.
#include <optional>

#include <QString>
#include <QStringList>

class ScratchFiles {
public:
    // The QTemporaryDir template of an export's scratch folder.
    static QString exportFolderTemplate();

    // The owner's token in a name of ours of that kind, none for any other name.
    static std::optional<QString> saveScratchOwner(const QString& fileName);
    static std::optional<QString> exportFolderOwner(const QString& fileName);
    // This process's token, its lock taken at the first use; none when no lock could be
    // taken (its scratch then gets names that no sweep takes for ours).
    static std::optional<QString> ownToken();

    // Removes the leftovers of owners that are gone: the export folders in tempFolder,
    // and the save copies in the folders their records name, with those records. Gives the
    // paths removed.
    static QStringList removeLeftovers(const QString& tempFolder, const QString& recordFolder);
    // The same for this user's folders, on a thread of the pool: the start calls it.
    static void removeLeftoversInBackground();
    static QString recordFolder();
    // Where the owners' live locks lie, in the record folder.
    static QString lockFolder(const QString& recordFolder);
};
