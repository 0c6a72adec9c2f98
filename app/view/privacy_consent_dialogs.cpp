#include "view/privacy_consent_dialogs.h"

#include <QDebug>
#include <QDesktopServices>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QUrl>
#include <QVBoxLayout>

#include "core/deployment_settings.h"
#include "core/fire_and_forget.h"
#include "core/required.h"
#include "generated/app_localizations.h"
#include "privacy/crash_report_dsn.h"
#include "privacy/privacy_preferences.h"
#include "view/widgets/app_dialog.h"
#include "view/widgets/app_snack_bar.h"
#include "view/widgets/workspace_icons.h"

namespace {
// Paragraphs as plain text, 1.5 line height.
QLabel* notice(const QStringList& paragraphs, QWidget* parent)
{
    QString html;
    for (const QString& paragraph : paragraphs)
        html += QStringLiteral("<p style=\"line-height:150%; margin-bottom:10px\">%1</p>").arg(paragraph.toHtmlEscaped());
    auto* label = new QLabel(html, parent);
    label->setObjectName(QStringLiteral("consentNotice"));
    label->setTextFormat(Qt::RichText);
    label->setWordWrap(true);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    label->setAccessibleDescription(paragraphs.join(QStringLiteral("\n\n")));
    return label;
}

QList<QAbstractButton*> answerButtons(AppDialog*& dialogRef, const QString& disagreeName, const QString& agreeName)
{
    auto* disagree = new QPushButton(tr2("Disagree", "不同意"));
    disagree->setObjectName(disagreeName);
    disagree->setFlat(true);
    auto* agree = new QPushButton(tr2("Agree and Continue", "同意并继续"));
    agree->setObjectName(agreeName);
    agree->setDefault(true);
    QObject::connect(disagree, &QPushButton::clicked, disagree, [&dialogRef] { dialogRef->done(false); });
    QObject::connect(agree, &QPushButton::clicked, agree, [&dialogRef] { dialogRef->done(true); });
    return {disagree, agree};
}

QStringList cloudNotice()
{
    const QString email = privacyContactEmail();
    if (AppLocalizations::current().isChinese())
        return {
            QStringLiteral("Vextrum为提供 BMS 设备监控、技术支持及故障诊断服务，需要收集并上传设备数据。BMS 连接服务不提供仅本地使用模式，请在充分了解后作出选择。"),
            QStringLiteral("收集的信息包括 BMS 序列号等设备及电池信息、运行数据和操作记录。相关数据通过加密连接上传，主存储位于德国，涉及向中国境外传输和存储。"),
            QStringLiteral("网络不可用时，待上传数据缓存在本地，并在应用运行且网络恢复后自动补传。BMS 服务端数据默认长期保留，无自动到期删除机制；您可在完成身份或设备归属核验后申请删除。"),
            QStringLiteral("选择“同意并继续”，表示您同意上述数据处理。拒绝或在“隐私与数据”中撤回同意后，将无法使用 BMS 连接服务，并停止采集和后续上传、清除本地待上传数据；账号、隐私信息和联系方式仍可访问。已上传数据可联系 ") +
                email + QStringLiteral(" 申请删除。"),
            QStringLiteral("本次同意不包含可选的 Sentry 错误与性能诊断。更多信息请参阅《隐私政策》。"),
        };
    return {
        QStringLiteral("Vextrum collects and uploads device data to provide BMS monitoring, technical support, and "
                       "troubleshooting. The BMS connection service does not offer a local-only mode. Please review this "
                       "notice before making your choice."),
        QStringLiteral("Information includes the BMS serial number and other device and battery information, operating "
                       "data, and operation records. Data is uploaded over encrypted connections, with primary storage in "
                       "Germany. This involves transferring and storing data outside China."),
        QStringLiteral("When offline, pending data is cached locally and automatically uploaded when the app is running and "
                       "connectivity is restored. Server-side BMS data is retained on an ongoing basis, with no automatic "
                       "expiry. You may request deletion following identity or device-ownership verification."),
        QStringLiteral("Selecting “Agree and Continue” authorizes the processing described above. Declining or withdrawing "
                       "consent in “Privacy and Data” makes BMS connection unavailable, stops collection and subsequent "
                       "uploads, and clears pending local uploads. Account information, privacy information, and contact "
                       "details remain accessible. To request deletion of uploaded data, contact ") +
            email + QStringLiteral("."),
        QStringLiteral("This consent does not include optional Sentry error and performance diagnostics. Please refer to the "
                       "Privacy Policy for further information."),
    };
}

QStringList diagnosticsNotice()
{
    const QString email = privacyContactEmail();
    if (AppLocalizations::current().isChinese())
        return {
            QStringLiteral("为排查应用故障、改善运行稳定性与性能，经您单独同意后，本应用将使用第三方服务 Sentry 处理必要的错误与性能诊断信息，包括错误类型、相关技术信息、应用版本及性能统计。网络请求处理过程中，服务商可能接收 IP 地址等必要的连接信息。"),
            QStringLiteral("诊断数据在发送前进行必要的过滤，不包含账号密码、BMS 实时数据、截图或屏幕录像。相关处理可能涉及中国境外的服务设施。"),
            QStringLiteral("本功能独立可选，默认关闭。拒绝或关闭不影响账号登录及 BMS 服务。您可随时在“隐私与数据”中关闭，停止后续上报；关闭不会自动删除已发送的数据。"),
            QStringLiteral("关于数据处理与保留安排，请参阅《隐私政策》。如需咨询或申请删除，请联系 ") + email + QStringLiteral("。"),
        };
    return {
        QStringLiteral("With your separate consent, this app uses the third-party service Sentry to process necessary error "
                       "and performance diagnostics for troubleshooting and improving stability and performance. "
                       "Information includes error types, related technical information, app version, and performance "
                       "statistics. When handling network requests, service providers may receive necessary connection "
                       "information, such as IP addresses."),
        QStringLiteral("Diagnostic data is filtered before transmission and does not include account passwords, real-time "
                       "BMS data, screenshots, or screen recordings. Processing may involve service infrastructure outside "
                       "China."),
        QStringLiteral("This feature is optional and off by default. Declining or disabling it does not affect login or BMS "
                       "services. You may disable it at any time in “Privacy and Data” to stop further reporting. Disabling "
                       "does not automatically delete data already sent."),
        QStringLiteral("Please refer to the Privacy Policy for processing and retention arrangements. For enquiries or "
                       "deletion requests, contact ") +
            email + QStringLiteral("."),
    };
}

// The answer of a consent dialog: true, false, or none when it closed without one.
std::optional<bool> answerOf(const QVariant& result)
{
    if (!result.isValid())
        return std::nullopt;
    return result.toBool();
}
} // namespace

QString privacyContactEmail() { return DeploymentSettings::instance().text(DeploymentSettings::kPrivacyContactEmail); }

QString privacySettingsFailureText()
{
    return tr2("Privacy settings could not be saved or cleared completely. Please retry; do not re-enable collection "
               "until this is resolved.",
               "隐私设置未能完成保存或清理。请重试；请勿在问题解决前重新开启数据收集。");
}

QString privacySettingsFailureText(const std::exception& error)
{
    if (dynamic_cast<const CrashReportAddressError*>(&error))
        return tr2("Diagnostics could not be switched on: the crash-report address in the deployment settings is not "
                   "valid. Your choice was saved; ask the administrator to correct the address.",
                   "无法开启诊断：部署设置中的崩溃报告地址无效。您的选择已保存；请联系管理员更正该地址。");
    return privacySettingsFailureText();
}

void showPrivacySettingsFailure(QWidget* context)
{
    if (context)
        showAppSnackBar(context, privacySettingsFailureText(), AppFeedbackTone::danger);
}

void showPrivacySettingsFailure(QWidget* context, const std::exception& error)
{
    if (context)
        showAppSnackBar(context, privacySettingsFailureText(error), AppFeedbackTone::danger);
}

QString privacyWithdrawalText()
{
    return tr2("Withdrawing consent disconnects the BMS, stops data collection and subsequent uploads, and clears pending "
               "local uploads and related device information. Files you exported are not affected. Withdrawal does not "
               "automatically delete uploaded data; please contact the administrator to request deletion.",
               "撤回同意后，应用将断开 BMS 连接，停止数据采集和后续上传，并清除本地待上传数据及相关设备信息。您自行导出的文件不受影响。撤回同意不自动删除已上传数据，如需删除，请联系管理员。");
}

QCoro::Task<bool> showCloudConsentDialog(QWidget* context, PrivacyPreferences* preferences)
{
    QPointer<QWidget> guard(context);
    PrivacyPreferences& prefs = required(preferences, "preferences");

    auto* body = new QWidget;
    auto* column = new QVBoxLayout(body);
    column->setContentsMargins(0, 0, 0, 0);
    column->addWidget(notice(cloudNotice(), body));
    auto* policy = new QPushButton(tr2("View Privacy Policy", "查看隐私政策"), body);
    policy->setObjectName(QStringLiteral("consentPolicyButton"));
    policy->setFlat(true);
    policy->setProperty("appButton", QStringLiteral("text"));
    column->addWidget(policy, 0, Qt::AlignLeft);

    AppDialog* dialog = nullptr;
    auto actions = answerButtons(dialog, QStringLiteral("cloudConsentDisagree"), QStringLiteral("cloudConsentAgree"));
    dialog = new AppDialog({.title = tr2("BMS Upload and Overseas Storage", "BMS 数据上传与境外存储"),
                            .icon = WorkspaceIcons::icon(WorkspaceGlyph::cloud),
                            .content = body,
                            .actions = actions,
                            .tone = AppFeedbackTone::info,
                            .maxWidth = 560,
                            .closeButton = false});
    dialog->setObjectName(QStringLiteral("cloudConsentDialog"));
    QObject::connect(policy, &QPushButton::clicked, dialog,
                     [dialog] { fireAndForget(openPrivacyPolicy(dialog), "privacy policy"); });
    const std::optional<bool> answer = answerOf(co_await showAppDialog(context, dialog, false));
    if (!answer)
        co_return false;
    try {
        co_await prefs.setCloudUploadEnabled(*answer);
    } catch (const std::exception& e) {
        qWarning().noquote() << "Upload consent could not be stored:" << e.what();
        if (guard)
            showPrivacySettingsFailure(guard);
        co_return false;
    }
    co_return *answer;
}

QCoro::Task<void> showDiagnosticsConsentDialog(QWidget* context, PrivacyPreferences* preferences)
{
    QPointer<QWidget> guard(context);
    PrivacyPreferences& prefs = required(preferences, "preferences");
    AppDialog* dialog = nullptr;
    auto actions =
        answerButtons(dialog, QStringLiteral("diagnosticsConsentDisagree"), QStringLiteral("diagnosticsConsentAgree"));
    dialog = new AppDialog({.title = tr2("Error and Performance Diagnostics (Sentry)", "错误与性能诊断（Sentry）"),
                            .icon = WorkspaceIcons::icon(WorkspaceGlyph::diagnostics),
                            .content = notice(diagnosticsNotice(), nullptr),
                            .actions = actions,
                            .tone = AppFeedbackTone::info,
                            .maxWidth = 560,
                            .closeButton = false});
    dialog->setObjectName(QStringLiteral("diagnosticsConsentDialog"));
    const std::optional<bool> answer = answerOf(co_await showAppDialog(context, dialog, false));
    if (!answer)
        co_return;
    try {
        co_await prefs.setDiagnosticsEnabled(*answer);
    } catch (const std::exception& e) {
        qWarning().noquote() << "Diagnostics consent could not be stored:" << e.what();
        if (guard)
            showPrivacySettingsFailure(guard, e);
    }
}

QCoro::Task<void> openPrivacyPolicy(QWidget* context)
{
    QPointer<QWidget> guard(context);
    const QUrl url(DeploymentSettings::instance().text(DeploymentSettings::kPrivacyPolicyUrl));
    const bool opened = url.isValid() && url.scheme() == QLatin1String("https") && QDesktopServices::openUrl(url);
    if (!opened && guard)
        showAppSnackBar(guard,
                        tr2("Unable to open the Privacy Policy. Please retry or contact ",
                            "无法打开隐私政策，请稍后重试或联系 ") +
                            privacyContactEmail() + tr2(".", "。"),
                        AppFeedbackTone::danger);
    co_return;
}
