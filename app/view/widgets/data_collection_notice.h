#pragma once
// The data-collection notice that a sign-in asks the user to accept first: what the account
// and device services process, with the privacy policy one click away.
#include <qcoro/qcorotask.h>

class QWidget;

// True only for "Agree and Continue"; closing without an answer counts as refusing.
QCoro::Task<bool> showDataCollectionNotice(QWidget* context);
