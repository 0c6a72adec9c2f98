/*
 * Maps each status to its fixed name and builds the prefixed form from it, for example
 * "TransferStatus.success"; a value outside the enum reads "error".
 */
#include "model/bms_model/transfer_status.h"

QString transferStatusName(TransferStatus status)
{
    switch (status) {
    case TransferStatus::inProgress:
        return QStringLiteral("inProgress");
    case TransferStatus::success:
        return QStringLiteral("success");
    case TransferStatus::error:
        break;
    }
    return QStringLiteral("error");
}

QString transferStatusText(TransferStatus status)
{
    return QStringLiteral("TransferStatus.") + transferStatusName(status);
}
