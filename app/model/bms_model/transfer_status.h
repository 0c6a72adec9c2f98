#pragma once
// State of a configuration-memory transfer or of one log record while it is read.
#include <QString>

enum class TransferStatus { inProgress, success, error };

// "inProgress", "success", "error".
QString transferStatusName(TransferStatus status);
// "TransferStatus." followed by the name, as operation records carry it.
QString transferStatusText(TransferStatus status);
