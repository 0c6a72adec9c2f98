#include "view_model/user_feedback.h"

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
