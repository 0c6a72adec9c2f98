#pragma once
// Tells the user of the stored files the program set aside (SetAsideFiles): those of the
// start-up once it is done (a consent dialog would cover it before), later ones as they
// come. Each file is told once, in a warning snack bar of its own over the main view; a
// bar already on screen is left to be read first. Lives as a child of a main view that
// runs the start-up sequence.
#include <deque>

#include <QObject>
#include <QString>

#include "core/set_aside_files.h"

class MainView;

class SetAsideFilesNotice : public QObject {
    Q_OBJECT
public:
    static SetAsideFilesNotice& attach(MainView& view);
    static SetAsideFilesNotice& of(MainView& view);

    // Start-up is over (done or failed): the files set aside so far are told from now on,
    // and each later one as it comes.
    void startTelling();
    // The message for the file, in the active language.
    static QString text(const SetAsideFile& file);

private:
    explicit SetAsideFilesNotice(MainView& view);
    void tellNext();

    MainView& _view;
    std::deque<SetAsideFile> _waiting;
    bool _telling = false;
};
