#include "view/widgets/data_collection_notice.h"

#include <QLabel>
#include <QPushButton>
#include <QStringList>
#include <QVBoxLayout>

#include "core/fire_and_forget.h"
#include "generated/app_localizations.h"
#include "view/privacy_consent_dialogs.h"
#include "view/widgets/app_dialog.h"
#include "view/widgets/user_panel_style.h"
#include "view/widgets/workspace_icons.h"

using namespace UserPanelStyle;

QCoro::Task<bool> showDataCollectionNotice(QWidget* context)
{
    const QString contact = privacyContactEmail();
    const QStringList paragraphs = AppLocalizations::of(context).isChinese()
        ? QStringList{
              QStringLiteral("Vextrum重视您的隐私。本声明概述 Quorvane 的主要数据处理活动，详细信息请参阅《隐私政策》。"),
              QStringLiteral("账号服务：账号由管理员分配，本应用不提供自行注册。登录时，我们通过加密连接处理您的邮箱、密码、用户 ID、账号名称及必要的会话信息，用于身份验证和功能授权。用户 ID 与账号名称会同步到管理员可查看的用户目录，便于分配权限。账号及会话信息存储于中国境内。"),
              QStringLiteral("设备服务：经您另行同意后，应用收集 BMS 序列号等设备及电池信息、运行数据和操作记录，用于设备监控、技术支持及故障诊断。数据上传至主存储位于德国的服务器，涉及境外传输和存储；网络不可用时缓存在本地，在应用运行且网络恢复后自动补传。BMS 服务端数据默认长期保留，无自动到期删除机制，可经核验后申请删除。"),
              QStringLiteral("BMS 连接服务以同意设备数据上传为前提。拒绝或撤回后无法连接 BMS，但仍可查看账号、隐私信息及联系管理员。登录本身不会开启设备数据上传。"),
              QStringLiteral("可选诊断：Sentry 错误与性能诊断默认关闭，仅在您单独同意后启用。拒绝或关闭不影响登录及 BMS 服务，可在“隐私与数据”中管理。"),
              QStringLiteral("如需删除账号及相关数据或提出隐私相关请求，请联系 ") + contact
                  + QStringLiteral("。退出登录不会删除账号，也不会自动撤回设备数据上传同意。"),
              QStringLiteral("选择“同意并继续”，表示您已阅读本声明并同意登录所需的账号信息处理，不代表同意设备数据上传或可选诊断。")}
        : QStringList{
              QStringLiteral("Vextrum respects your privacy. This notice summarizes the main data processing activities in "
                             "Quorvane. Please refer to the Privacy Policy for details."),
              QStringLiteral("Account services: Accounts are assigned by administrators; self-registration is not available. "
                             "When you sign in, we process your email, password, user ID, account name, and necessary session "
                             "information over encrypted connections for authentication and feature authorization. Your user ID "
                             "and account name are synchronized to a directory accessible to administrators for assigning "
                             "permissions. Account and session information is stored in China."),
              QStringLiteral("Device services: With your separate consent, the app collects the BMS serial number and other "
                             "device and battery information, operating data, and operation records for monitoring, technical "
                             "support, and troubleshooting. Data is uploaded to servers with primary storage in Germany, "
                             "involving transfers and storage outside China. Offline data is cached locally and automatically "
                             "uploaded when the app is running and connectivity is restored. Server-side BMS data is retained "
                             "on an ongoing basis, with no automatic expiry, and deletion may be requested following "
                             "verification."),
              QStringLiteral("BMS connection requires consent to device-data uploads. Declining or withdrawing consent makes BMS "
                             "connection unavailable; account information, privacy information, and administrator contact "
                             "remain accessible. Signing in does not enable device-data uploads."),
              QStringLiteral("Optional diagnostics: Sentry error and performance diagnostics are off by default and require "
                             "separate consent. Declining or disabling them does not affect login or BMS services. You can "
                             "manage this choice in “Privacy and Data”."),
              QStringLiteral("To request deletion of your account and related data or submit privacy enquiries, contact ")
                  + contact
                  + QStringLiteral(". Signing out does not delete your account or automatically withdraw device-data upload "
                                   "consent."),
              QStringLiteral("Selecting “Agree and Continue” confirms that you have read this notice and consent to the account "
                             "information processing necessary for login. It does not authorize device-data uploads or "
                             "optional diagnostics.")};

    auto* body = new QWidget;
    auto* layout = column(body, 10);
    QLabel* notice = plainLabel(paragraphs.join(QStringLiteral("\n\n")), body, QStringLiteral("dataCollectionText"));
    layout->addWidget(notice);
    auto* policy = new QPushButton(WorkspaceIcons::icon(WorkspaceGlyph::link), tr2("View Privacy Policy", "查看隐私政策"), body);
    policy->setObjectName(QStringLiteral("dataCollectionPolicy"));
    policy->setFlat(true);
    QObject::connect(policy, &QPushButton::clicked, body, [policy] { fireAndForget(openPrivacyPolicy(policy), "privacy policy"); });
    layout->addWidget(policy, 0, Qt::AlignLeft);

    auto* disagree = new QPushButton(tr2("Disagree", "不同意"));
    disagree->setObjectName(QStringLiteral("dataCollectionDisagree"));
    disagree->setFlat(true);
    auto* agree = new QPushButton(tr2("Agree and Continue", "同意并继续"));
    agree->setObjectName(QStringLiteral("dataCollectionAgree"));
    agree->setProperty("appButton", QStringLiteral("filled"));
    auto* dialog = new AppDialog({.title = tr2("Data Collection Notice", "数据收集声明"),
                                  .icon = WorkspaceIcons::icon(WorkspaceGlyph::policy),
                                  .content = body,
                                  .actions = {disagree, agree},
                                  .tone = AppFeedbackTone::info,
                                  .maxWidth = 560,
                                  .closeButton = false});
    dialog->setObjectName(QStringLiteral("dataCollectionDialog"));
    QObject::connect(disagree, &QPushButton::clicked, dialog, [dialog] { dialog->done(false); });
    QObject::connect(agree, &QPushButton::clicked, dialog, [dialog] { dialog->done(true); });
    const QVariant answer = co_await showAppDialog(context, dialog, false);
    co_return answer.isValid() && answer.toBool();
}
