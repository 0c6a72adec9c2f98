#pragma once
#include <QString>

// A text as a JavaScript string literal: quotes, backslashes, controls and the two line
// separators escaped, everything else as it is.
QString scriptLiteral(const QString& text);
