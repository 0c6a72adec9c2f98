#pragma once
// Progress and result of a configuration-memory (RAM) read or write. Starts as an error
// with no data; the producer sets what applies.
#include <QString>

#include "core/bytes.h"
#include "model/bms_model/transfer_status.h"

class ConfigData {
public:
    Bytes data;             // the bytes read; empty otherwise
    double progress = 0.0;  // 0..1
    TransferStatus status = TransferStatus::error;
    QString errorInfo;  // empty when there is none

    bool operator==(const ConfigData&) const = default;
};
