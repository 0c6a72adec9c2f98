/*
 * Turns each set-aside file into a warning snack bar and shows these bars one after another.
 * SetAsideFiles signals a new file, tellNext() moves what is untold into _waiting and shows the
 * front entry, and the dismissal of that bar calls tellNext() again until the queue is empty.
 * Nothing is shown before startTelling() has set _telling. attach() has to run before of(), which
 * throws std::logic_error when the view has no notice.
 */
#include "view/set_aside_files_notice.h"

#include <stdexcept>

#include <QDir>
#include <QFileInfo>

#include "generated/app_localizations.h"
#include "view/main_view.h"
#include "view/widgets/app_snack_bar.h"
#include "view_model/user_feedback.h"

SetAsideFilesNotice& SetAsideFilesNotice::attach(MainView& view)
{
    // A repeated call returns the notice the view already has, so files aren't told by two of
    // them.
    if (auto* notice = view.findChild<SetAsideFilesNotice*>(QString(), Qt::FindDirectChildrenOnly))
        return *notice;
    return *new SetAsideFilesNotice(view);
}

SetAsideFilesNotice& SetAsideFilesNotice::of(MainView& view)
{
    if (auto* notice = view.findChild<SetAsideFilesNotice*>(QString(), Qt::FindDirectChildrenOnly))
        return *notice;
    throw std::logic_error("the main view tells of no set-aside files");
}

SetAsideFilesNotice::SetAsideFilesNotice(MainView& view) : QObject(&view), _view(view)
{
    // Queued: a file is set aside in the middle of a store's work, and told after it.
    connect(&SetAsideFiles::instance(), &SetAsideFiles::added, this, [this] {
        // Before startTelling() the signal is passed over; the file is picked up by the first
        // takeUntold() afterwards.
        if (_telling)
            tellNext();
    }, Qt::QueuedConnection);
}

void SetAsideFilesNotice::startTelling()
{
    _telling = true;
    tellNext();
}

void SetAsideFilesNotice::tellNext()
{
    // New files join behind those still waiting, so the order of telling is kept across calls.
    for (SetAsideFile& file : SetAsideFiles::instance().takeUntold())
        _waiting.push_back(std::move(file));
    if (_waiting.empty())
        return;
    // A message on screen is read first (a new bar would replace it); this one follows.
    AppSnackBarHost& host = AppSnackBarHost::of(&_view);
    if (AppSnackBar* shown = host.current(); shown && shown->isVisible()) {
        // Several calls can meet the same bar, one for each file added meanwhile, and the bar may
        // be this notice's own, already connected below. The unique connection keeps one dismissal
        // from calling tellNext() more than once. It needs a member function here: Qt can't
        // compare lambdas.
        connect(shown, &AppSnackBar::dismissed, this, &SetAsideFilesNotice::tellNext,
                Qt::ConnectionType(Qt::QueuedConnection | Qt::UniqueConnection));
        return;
    }
    // Copied out before pop_front(), which destroys the entry in the queue.
    const SetAsideFile file = _waiting.front();
    _waiting.pop_front();
    AppSnackBar* bar = showAppSnackBar(&_view, text(file), AppFeedbackTone::warning);
    connect(bar, &AppSnackBar::dismissed, this, &SetAsideFilesNotice::tellNext, Qt::QueuedConnection);
}

namespace {
QString noticeText(const SetAsideFile& file, const QString& original)
{
    // The two-argument arg() fills both places in one pass, so a "%2" inside a path is not taken
    // for a placeholder.
    if (file.reason == SetAsideFile::Reason::notOpened)
        return tr2("The file %1 could not be opened: %2. It was left as it is, and the program goes on without it "
                   "until its next start.",
                   "文件 %1 无法打开：%2。该文件保持原样，程序在下次启动前不使用它。")
            .arg(original, file.cause);
    if (file.reason == SetAsideFile::Reason::notWritten)
        return tr2("The file %1 could not be written: %2. The choices made are kept until the program ends.",
                   "文件 %1 无法写入：%2。所做的选择保留到程序结束。")
            .arg(original, file.cause);
    if (file.reason == SetAsideFile::Reason::reopened)
        return tr2("The file %1 was replaced or removed while in use: %2. The program goes on with the file now at "
                   "its place, or a new one.",
                   "文件 %1 在使用中被替换或删除：%2。程序改用该位置上现有的文件继续工作，若无则新建文件。")
            .arg(original, file.cause);
    if (file.reason == SetAsideFile::Reason::readOnly)
        return tr2("The file %1 can only be read: %2. What it holds is shown, but nothing new can be saved in it.",
                   "文件 %1 只能读取：%2。其中的内容可以查看，但无法在其中保存新内容。")
            .arg(original, file.cause);
    if (file.reason == SetAsideFile::Reason::settingsNotRead)
        return tr2("The deployment settings file %1 was not read: %2. The program uses its default settings.",
                   "未读取部署设置文件 %1：%2。程序使用默认设置。")
            .arg(original, file.cause);
    // The reasons handled above tell the cause; those from here on name the kept file instead. Its
    // file name is enough, as the message says it is in the same folder.
    const QString kept = QFileInfo(file.setAsidePath).fileName();
    if (file.reason == SetAsideFile::Reason::newer)
        return tr2("The file %1 was made by a newer version of this program. It was kept unchanged in its folder "
                   "as %2, and a new one was started.",
                   "文件 %1 由本程序的较新版本创建，已在原文件夹中原样保留为 %2，并已新建文件。")
            .arg(original, kept);
    if (file.reason == SetAsideFile::Reason::foreign)
        return tr2("The file %1 was not made by this program. It was kept unchanged in its folder as %2, and a new "
                   "one was started.",
                   "文件 %1 不是本程序创建的，已在原文件夹中原样保留为 %2，并已新建文件。")
            .arg(original, kept);
    // Any reason not matched above ends here as a file that could not be read.
    return tr2("The file %1 could not be read. It was kept in its folder as %2, and a new one was started.",
               "文件 %1 无法读取，已在原文件夹中保留为 %2，并已新建文件。")
        .arg(original, kept);
}
} // namespace

QString SetAsideFilesNotice::text(const SetAsideFile& file)
{
    const QString original = QDir::toNativeSeparators(file.originalPath);
    // A system's text that reached the cause as it came is told in the user's words.
    SetAsideFile told = file;
    told.cause = UserFeedback::systemReason(file.cause);
    return noticeText(told, original);
}
