/*
 * Forwards messages and progress to installed hooks and words the causes of file failures. A call
 * whose hook is not installed yet is dropped silently, so code using it also runs without a view
 * layer. The text helpers touch no hook: their results are meant to be joined by withCause and
 * passed to message.
 */
#include "view_model/user_feedback.h"

#include "core/chosen_file.h"
#include "generated/app_localizations.h"

UserFeedback::Hooks& UserFeedback::hooks()
{
    // Built at the first call, so hooks can be installed during static initialisation whatever the
    // order of the source files.
    static Hooks installed;
    return installed;
}

void UserFeedback::message(QWidget* context, const QString& text, AppFeedbackTone tone)
{
    // Calling an empty std::function throws, hence the test of the hook besides the context.
    if (context && hooks().message)
        hooks().message(context, text, tone);
}

QString UserFeedback::withCause(const QString& headline, const QString& cause)
{
    return cause.isEmpty() ? headline : headline + QLatin1Char('\n') + cause;
}

QString UserFeedback::pickedFileCause(const ChosenFileError& error)
{
    switch (error.kind) {
    case ChosenFileError::Kind::notRegular:
        return tr2("The file is not a regular file", "该文件不是普通文件");
    case ChosenFileError::Kind::tooLarge:
        return tr2("The file is too large", "该文件过大");
    // Leaves the switch for the general text below, which also covers a value outside the listed
    // kinds.
    case ChosenFileError::Kind::unreadable:
        break;
    }
    return tr2("The file cannot be read", "无法读取该文件");
}

QString UserFeedback::systemReason(const QString& reason)
{
    static const struct {
        const char* system;
        const char* english;
        const char* chinese;
    } kReasons[] = {
        {"No space left on device", "the disk is full", "磁盘已满"},
        {"Disk quota exceeded", "the disk quota is used up", "磁盘配额已用完"},
        {"Permission denied", "permission denied", "没有权限"},
        {"Read-only file system", "the disk can only be read", "磁盘只读"},
        {"Not a regular file", "it is not a regular file", "不是普通文件"},
        {"File too large", "the file is too large", "文件过大"},
        {"Input/output error", "the disk could not be read or written", "磁盘读写出错"},
    };
    // The whole text must match, apart from case: "permission denied" is translated, while
    // "Permission denied: a.txt" is returned unchanged.
    for (const auto& known : kReasons)
        if (reason.compare(QLatin1String(known.system), Qt::CaseInsensitive) == 0)
            return tr2(known.english, known.chinese);
    return reason;
}

void UserFeedback::showProgress(QWidget* context, const QString& caption, double fraction)
{
    if (context && hooks().showProgress)
        hooks().showProgress(context, caption, fraction);
}

void UserFeedback::hideProgress(QWidget* context)
{
    if (context && hooks().hideProgress)
        hooks().hideProgress(context);
}
