#pragma once
// The scratch files of our saves and exports carry a name that only they make, with the id
// of the process that made them, so that a later start can remove what a killed process
// left behind: a save's copy beside its target ("<target>.quorvane-save-<pid>-<6 letters>")
// and a chart export's folder in the temporary folder ("quorvane-scratch-<pid>-<6 letters>").
// A save records its folder while it runs (a small file in the record folder), since a
// start cannot know where the user saved. Only leftovers of processes that are gone are
// removed: a running instance's scratch and every other name stay.
#include <optional>

#include <QString>
#include <QStringList>

class ScratchFiles {
public:
    // A new name for the scratch copy of a save to target, beside it.
    static QString saveScratchName(const QString& target);
    // The QTemporaryDir template of an export's scratch folder.
    static QString exportFolderTemplate();

    // The folder of a save in flight, recorded while it lives.
    class SaveRecord {
    public:
        explicit SaveRecord(const QString& folder);
        ~SaveRecord();
        SaveRecord(const SaveRecord&) = delete;
        SaveRecord& operator=(const SaveRecord&) = delete;

    private:
        QString _path;
    };

    // The process id in a name of ours of that kind, none for any other name.
    static std::optional<qint64> saveScratchOwner(const QString& fileName);
    static std::optional<qint64> exportFolderOwner(const QString& fileName);
    static bool processAlive(qint64 pid);

    // Removes the leftovers of processes that are gone: the export folders in tempFolder,
    // and the save copies in the folders their records name, with those records. Gives the
    // paths removed.
    static QStringList removeLeftovers(const QString& tempFolder, const QString& recordFolder);
    // The same for this user's folders, on a thread of the pool: the start calls it.
    static void removeLeftoversInBackground();
    static QString recordFolder();
};
