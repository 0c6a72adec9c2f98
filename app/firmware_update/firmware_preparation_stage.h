#pragma once
#include <QString>

enum class FirmwarePreparationStage { metadata, downloading, verifying };

// "FirmwarePreparationStage." followed by the name.
inline QString firmwarePreparationStageText(FirmwarePreparationStage stage)
{
    switch (stage) {
    case FirmwarePreparationStage::metadata:
        return QStringLiteral("FirmwarePreparationStage.metadata");
    case FirmwarePreparationStage::downloading:
        return QStringLiteral("FirmwarePreparationStage.downloading");
    case FirmwarePreparationStage::verifying:
        return QStringLiteral("FirmwarePreparationStage.verifying");
    }
    return {};
}
