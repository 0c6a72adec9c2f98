/*
 * Runs an upload as one coroutine: the model checks its state, a dialog asks for a remark, the
 * model uploads, and a snack bar tells the outcome. The device and user are read before the dialog
 * opens and handed over after it, so the upload gets the context it was started in. The widget and
 * the model can disappear during a wait, so both are held by guarded pointers and tested
 * afterwards. The confirmation dialog is a separate helper that works in the same way, with a yes
 * or no as its answer.
 */
#include "view/pages/cloud_config/cloud_config_upload.h"

#include <QFontMetrics>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include "generated/app_localizations.h"
#include "view/app_theme.h"
#include "view/pages/cloud_config/cloud_config_error.h"
#include "view/widgets/app_dialog.h"
#include "view/widgets/app_snack_bar.h"
#include "view/widgets/workspace_icons.h"
#include "view_model/cloud_config_view_model.h"

namespace {
QLabel* uploadLabel(const QString& text, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    // Keeps QLabel from detecting rich text, so markup in a text appears as typed.
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    return label;
}

// The guarded pointer is null once the widget is deleted. A hidden view counts as gone too, so no
// message is put on it.
bool shown(const QPointer<QWidget>& view) { return view && view->isVisible(); }
} // namespace

// The object name is also the prefix of the buttons' names: "cloudDeleteDialog" gives
// "cloudDeleteDialogCancel" and "cloudDeleteDialogConfirm". The strings are references, so nothing
// after the wait may read them.
QCoro::Task<bool> confirmCloudConfigAction(QWidget* context, const QString& title, const QString& text,
                                           const QString& objectName)
{
    auto* body = new QWidget;
    auto* column = new QVBoxLayout(body);
    column->setContentsMargins(0, 0, 0, 0);
    column->addWidget(uploadLabel(text, body));
    auto* cancel = new QPushButton(tr2("Cancel", "取消"));
    cancel->setObjectName(objectName + QStringLiteral("Cancel"));
    cancel->setFlat(true);
    auto* yes = new QPushButton(title);
    yes->setObjectName(objectName + QStringLiteral("Confirm"));
    yes->setProperty("appButton", QStringLiteral("filled"));
    auto* dialog = new AppDialog({.title = title,
                                  .icon = WorkspaceIcons::icon(WorkspaceGlyph::cloud),
                                  .content = body,
                                  .actions = {cancel, yes},
                                  .tone = AppFeedbackTone::warning,
                                  .maxWidth = 520,
                                  .closeButton = false});
    dialog->setObjectName(objectName);
    QObject::connect(cancel, &QPushButton::clicked, dialog, [dialog] { dialog->done(false); });
    QObject::connect(yes, &QPushButton::clicked, dialog, [dialog] { dialog->done(true); });
    const QVariant answer = co_await showAppDialog(context, dialog);
    // Cancel gives a valid false; an invalid answer, from a dialog that ended without a value,
    // counts as no as well.
    co_return answer.isValid() && answer.toBool();
}

QCoro::Task<std::optional<QString>> showCloudConfigRemarkDialog(QWidget* context)
{
    auto* body = new QWidget;
    body->setMinimumWidth(480);
    auto* column = new QVBoxLayout(body);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(10);
    column->addWidget(uploadLabel(
        tr2("This uploads the parameters currently shown on this configuration page, including changes that have not "
            "been written to the BMS. It does not read the current BMS configuration.",
            "上传内容为当前配置界面中的参数，包含尚未写入 BMS 的修改。此操作不会读取 BMS 的当前配置。") +
            QLatin1Char('\n') +
            tr2("After uploading, users with browse or download permission for the same model can view this "
                "configuration and the uploader's name.",
                "上传后，同型号下具有浏览或下载权限的用户可查看此配置及上传者名称。"),
        body));
    auto* label = uploadLabel(tr2("Remark", "备注"), body);
    column->addWidget(label);
    auto* remark = new QPlainTextEdit(body);
    remark->setObjectName(QStringLiteral("cloudRemark"));
    remark->setPlaceholderText(tr2("For example: battery type, cell count, intended use or changes",
                                   "例如：电池类型、串数、适用场景或调整说明"));
    const int line = QFontMetrics(remark->font()).lineSpacing();
    // The field is three to five lines high plus 16 pixels: with a line spacing of 20, from 76 to
    // 116.
    remark->setMinimumHeight(3 * line + 16);
    remark->setMaximumHeight(5 * line + 16);
    column->addWidget(remark);
    auto* counter = uploadLabel(QStringLiteral("0/500"), body);
    counter->setObjectName(QStringLiteral("cloudRemarkCounter"));
    counter->setAlignment(Qt::AlignRight);
    column->addWidget(counter);
    auto* error = uploadLabel(QString(), body);
    error->setObjectName(QStringLiteral("cloudRemarkError"));
    error->setStyleSheet(QStringLiteral("color: %1;").arg(AppTheme::current().colors.danger.name()));
    error->hide();
    column->addWidget(error);

    auto* cancel = new QPushButton(tr2("Cancel", "取消"));
    cancel->setObjectName(QStringLiteral("cloudUploadCancel"));
    cancel->setFlat(true);
    auto* upload = new QPushButton(tr2("Upload", "上传"));
    upload->setObjectName(QStringLiteral("cloudUploadConfirm"));
    upload->setProperty("appButton", QStringLiteral("filled"));
    // No textChanged has come yet, so the state for an empty remark is set by hand, as is the
    // counter's first text.
    upload->setEnabled(false);
    auto* dialog = new AppDialog({.title = tr2("Upload to cloud", "上传到云端"),
                                  .icon = WorkspaceIcons::icon(WorkspaceGlyph::cloud),
                                  .content = body,
                                  .actions = {cancel, upload},
                                  .tone = AppFeedbackTone::info,
                                  .maxWidth = 560,
                                  .closeButton = false});
    dialog->setObjectName(QStringLiteral("cloudUploadDialog"));
    // Measures the trimmed text, the same that is handed back on upload. Outer spaces do not use
    // up the limit, and a remark of spaces alone has length 0.
    const auto lengthOf = [remark] { return CloudConfigViewModel::codePoints(remark->toPlainText().trimmed()); };
    // The captures are copies of pointers, and with the dialog as context the connection ends when
    // it is deleted.
    QObject::connect(remark, &QPlainTextEdit::textChanged, dialog, [=] {
        const int n = lengthOf();
        counter->setText(QStringLiteral("%1/%2").arg(n).arg(CloudConfigViewModel::kMaxRemarkCodePoints));
        upload->setEnabled(n >= 1 && n <= CloudConfigViewModel::kMaxRemarkCodePoints);
    });
    // Ends without a value, which the check after the wait turns into no remark.
    QObject::connect(cancel, &QPushButton::clicked, dialog, [dialog] { dialog->done(); });
    QObject::connect(upload, &QPushButton::clicked, dialog, [=] {
        const int n = lengthOf();
        // Tests the same bounds as the button state, so a click with a text out of range shows the
        // reason and leaves the dialog open.
        if (n < 1 || n > CloudConfigViewModel::kMaxRemarkCodePoints) {
            error->setText(n < 1 ? tr2("Enter a remark", "请输入备注")
                                 : tr2("Remarks are limited to 500 characters", "备注最多 500 个字符"));
            error->show();
            return;
        }
        dialog->done(remark->toPlainText().trimmed());
    });
    // Sets the focus from the event loop, once the dialog has had its chance to open. With the
    // field as context, the call is dropped if the field is deleted first.
    QTimer::singleShot(0, remark, [remark] { remark->setFocus(); });
    const QVariant answer = co_await showAppDialog(context, dialog);
    // Tested before the conversion, because toString() would turn a cancelled dialog into an empty
    // remark.
    if (!answer.isValid())
        co_return std::nullopt;
    co_return answer.toString();
}

QCoro::Task<bool> showCloudConfigUpload(QWidget* context, CloudConfigViewModel& model)
{
    QPointer<QWidget> view(context);
    QPointer<CloudConfigViewModel> vm(&model);
    try {
        // Checked before the dialog, so nobody types a remark for an upload that cannot start. No
        // wait has happened yet, so the plain context pointer can still be used here.
        model.validateUpload();
    } catch (...) {
        showAppSnackBar(context, cloudConfigError(std::current_exception()), AppFeedbackTone::warning);
        co_return false;
    }
    const std::optional<BmsConfigContext> device = model.deviceContext();
    const std::optional<QString> user = model.userId();
    const std::optional<QString> remark = co_await showCloudConfigRemarkDialog(context);
    // A cancelled dialog, a closed or hidden view and a deleted model all end the flow without a
    // message.
    if (!remark || !shown(view) || !vm)
        co_return false;
    // Kept for later instead of reported in the handler, so that one check of the view covers both
    // outcomes.
    std::exception_ptr failure;
    try {
        co_await vm->upload(*remark, device, user);
    } catch (...) {
        failure = std::current_exception();
    }
    // With the view gone or hidden the result is false and no message appears, however the upload
    // ended.
    if (!shown(view))
        co_return false;
    if (failure) {
        showAppSnackBar(view, cloudConfigError(failure), AppFeedbackTone::danger);
        co_return false;
    }
    showAppSnackBar(view, tr2("Operation successful", "操作成功"), AppFeedbackTone::success);
    co_return true;
}
