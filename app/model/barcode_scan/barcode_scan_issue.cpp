#include "model/barcode_scan/barcode_scan_issue.h"

#include "generated/app_localizations.h"

QString barcodeScanIssueText(BarcodeScanIssue issue)
{
    switch (issue) {
    case BarcodeScanIssue::permissionDenied:
        return tr2("Camera access is required to scan codes. Enable it in Settings, then retry.",
                   "扫码需要相机权限，请在设置中允许访问相机后重试。");
    case BarcodeScanIssue::noDevice:
        return tr2("No camera found. Connect a camera, then retry.", "未找到摄像头，请连接摄像头后重试。");
    case BarcodeScanIssue::unavailable:
        return tr2("Camera unavailable. Check that it is not in use by another app, then retry.",
                   "相机不可用，请检查是否被其他应用占用后重试。");
    case BarcodeScanIssue::paused:
        break;
    }
    return tr2("Camera paused. Select Retry to resume scanning.", "摄像头已暂停，点击重试继续扫码。");
}

BarcodeScanIssue barcodeScanIssueFrom(const QString& code, const QString& description)
{
    const QString text = (code + QLatin1Char(' ') + description).toLower();
    for (const char* refusal : {"accessdenied", "access denied", "permission", "0x80070005"})
        if (text.contains(QLatin1String(refusal)))
            return BarcodeScanIssue::permissionDenied;
    if (code == QLatin1String("camera_not_found"))
        return BarcodeScanIssue::noDevice;
    return BarcodeScanIssue::unavailable;
}
