#include "view/firmware_update_prompt.h"

#include <QGridLayout>
#include <QPushButton>
#include <QVBoxLayout>

#include "firmware_update/firmware_update_offer.h"
#include "generated/app_localizations.h"
#include "view/widgets/app_dialog.h"
#include "view/widgets/app_elided_label.h"
#include "view/widgets/workspace_icons.h"

namespace {

AppElidedLabel* label(const QString& text, const char* name)
{
    auto* shown = new AppElidedLabel(text);
    shown->setObjectName(QString::fromLatin1(name));
    shown->setMaxLines(4);
    return shown;
}

QWidget* offerContent(const FirmwareUpdateOffer& offer)
{
    auto* content = new QWidget;
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);
    column->addWidget(label(tr2("New firmware is available for the connected BMS. After confirmation, the app will "
                                "open Control and automatically download, verify, and install it.",
                                "检测到适用于当前 BMS 的新固件。确认后将切换到控制页面并自动下载、校验和升级。"),
                            "firmwarePromptText"));
    auto* rows = new QGridLayout;
    rows->setHorizontalSpacing(16);
    rows->setVerticalSpacing(6);
    rows->addWidget(label(tr2("Current Version", "当前版本"), "firmwarePromptCurrentLabel"), 0, 0);
    rows->addWidget(label(offer.currentFirmwareVersion, "firmwarePromptCurrent"), 0, 1);
    rows->addWidget(label(tr2("Cloud Version", "云端版本"), "firmwarePromptTargetLabel"), 1, 0);
    AppElidedLabel* target = label(offer.targetFirmwareVersion, "firmwarePromptTarget");
    target->setBold(true);
    target->setColor(AppColorToken::warning);
    rows->addWidget(target, 1, 1);
    rows->setColumnStretch(1, 1);
    column->addLayout(rows);
    AppElidedLabel* model = label(offer.model, "firmwarePromptModel");
    model->setTone(AppElidedLabel::Tone::secondary);
    model->setPointSizeDelta(-1);
    column->addWidget(model);
    return content;
}

} // namespace

QCoro::Task<bool> FirmwareUpdatePrompt::ask(QWidget* context, const FirmwareUpdateOffer& offer)
{
    auto* later = new QPushButton(tr2("Update Later", "稍后更新"));
    later->setObjectName(QStringLiteral("firmwarePromptLater"));
    later->setFlat(true);
    auto* now = new QPushButton(WorkspaceIcons::icon(WorkspaceGlyph::download), tr2("Update Now", "立即更新"));
    now->setObjectName(QStringLiteral("firmwarePromptNow"));
    now->setProperty("appButton", QStringLiteral("filled"));
    auto* dialog = new AppDialog({.title = tr2("New BMS Firmware Available", "发现新的 BMS 固件"),
                                  .icon = WorkspaceIcons::icon(WorkspaceGlyph::refresh),
                                  .content = offerContent(offer),
                                  .actions = {later, now},
                                  .tone = AppFeedbackTone::warning,
                                  .maxWidth = 560,
                                  .closeButton = false});
    dialog->setObjectName(QStringLiteral("firmwarePrompt"));
    QObject::connect(later, &QPushButton::clicked, dialog, [dialog] { dialog->done(false); });
    QObject::connect(now, &QPushButton::clicked, dialog, [dialog] { dialog->done(true); });
    const QVariant answer = co_await showAppDialog(context, dialog, false);
    co_return answer.toBool();
}
