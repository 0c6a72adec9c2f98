#include "view_model/user_feedback.h"

#include "core/chosen_file.h"
#include "generated/app_localizations.h"

UserFeedback::Hooks& UserFeedback::hooks()
{
    static Hooks installed;
    return installed;
}

void UserFeedback::message(QWidget* context, const QString& text, AppFeedbackTone tone)
{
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
    case ChosenFileError::Kind::unreadable:
        break;
    }
    return tr2("The file cannot be read", "无法读取该文件");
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
