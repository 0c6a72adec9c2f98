/*
 * Maps a feature to its label through a switch that hands an English and a Chinese text to the
 * localizations, and falls back to appFeatureName for a value without a case.
 */
#include "view/widgets/access_feature_name.h"

#include "generated/app_localizations.h"

QString accessFeatureName(const AppLocalizations& l, AppFeature feature)
{
    // With no default label, a compiler that has switch warnings on can point out a feature added
    // to the enum but not named here.
    switch (feature) {
    case AppFeature::batteryInfoWrite: return l.pick("Battery Write", "电池写入");
    case AppFeature::configRead: return l.pick("Read configuration", "读取配置");
    case AppFeature::configWrite: return l.pick("Write configuration", "写入配置");
    case AppFeature::configImport: return l.pick("Import configuration", "导入配置");
    case AppFeature::configExport: return l.pick("Export configuration", "导出配置");
    case AppFeature::configCloudUpload: return l.pick("Upload to cloud", "上传到云端");
    case AppFeature::configCloudBrowse: return l.pick("Cloud configurations", "云端配置");
    case AppFeature::configCloudDownload: return l.pick("Download to page", "下载到界面");
    // Unlike its neighbours this label does not mention the cloud, so the screen around it has to
    // make clear what is deleted.
    case AppFeature::configCloudDelete: return l.pick("Delete", "删除");
    case AppFeature::currentOffset: return l.pick("Current offset", "电流偏置");
    case AppFeature::currentCalibration: return l.pick("Current calibration", "电流校准");
    case AppFeature::timeCalibration: return l.pick("Time Calibration", "时间校准");
    case AppFeature::serialCalibration: return l.pick("Set serial number", "设置串号");
    case AppFeature::reset: return l.pick("Reset", "复位");
    case AppFeature::factoryReset: return l.pick("Reset Factory", "恢复出厂");
    case AppFeature::firmwareUpgrade: return l.pick("Firmware Upgrade", "固件升级");
    case AppFeature::logsRead: return l.pick("Read logs", "读取日志");
    case AppFeature::logsClear: return l.pick("Clear logs", "清除日志");
    case AppFeature::chartsRead: return l.pick("View charts", "查看曲线");
    case AppFeature::scriptRead: return l.pick("Use local scripts", "使用本地脚本");
    case AppFeature::accessManage: return l.pick("Permission management", "权限管理");
    }
    // Reached only by a value that no case lists, since each case returns.
    return appFeatureName(feature);
}
