#pragma once
// The cloud upload flow of the configuration screen and the cloud configuration page:
// pre-check, the remark dialog, the upload, and its outcome as a snack bar.
#include <optional>

#include <QString>
#include <qcoro/qcorotask.h>

class CloudConfigViewModel;
class QWidget;

// True once the upload succeeded.
QCoro::Task<bool> showCloudConfigUpload(QWidget* context, CloudConfigViewModel& model);

// The remark dialog: the trimmed remark, or none when cancelled.
QCoro::Task<std::optional<QString>> showCloudConfigRemarkDialog(QWidget* context);

// A confirmation with Cancel and a filled button labelled with the title: true for yes.
QCoro::Task<bool> confirmCloudConfigAction(QWidget* context, const QString& title, const QString& text,
                                           const QString& objectName);
