#pragma once
// A Bluetooth name prefix list as typed: one prefix per line.
#include <QString>
#include <QStringList>

// Split at every run of line breaks, each piece trimmed; empty pieces and repeats (the
// first kept) dropped, in the order of the text.
QStringList accessPrefixLines(const QString& text);
