#pragma once
// The platform's open and save dialogs for configuration files, awaited without a nested
// event loop. Each gives the chosen path, or none when the dialog was closed without one.
#include <optional>

#include <QString>
#include <qcoro/qcorotask.h>

class QWidget;

class ConfigFileDialog {
public:
    static QCoro::Task<std::optional<QString>> openPath(QWidget* context, QString title);
    static QCoro::Task<std::optional<QString>> savePath(QWidget* context, QString title, QString suggestedName);
};
