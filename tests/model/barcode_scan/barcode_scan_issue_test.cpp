// Camera errors to the issue the scan page shows, and the issue texts in both languages.
#include <gtest/gtest.h>

#include "generated/app_localizations.h"
#include "model/barcode_scan/barcode_scan_issue.h"

namespace {
TEST(BarcodeScanIssue, ComesFromTheErrorsCodeAndDescription)
{
    const struct {
        const char* code;
        const char* description;
        BarcodeScanIssue issue;
    } cases[] = {
        {"CameraAccessDenied", "", BarcodeScanIssue::permissionDenied},
        {"camera_error", "Access denied by the system", BarcodeScanIssue::permissionDenied},
        {"", "Camera PERMISSION was refused", BarcodeScanIssue::permissionDenied},
        {"", "MF_E_VIDEO_RECORDING_DEVICE_INVALIDATED (0x80070005)", BarcodeScanIssue::permissionDenied},
        {"camera_not_found", "0x80070005", BarcodeScanIssue::permissionDenied},
        {"camera_not_found", "No camera with that name", BarcodeScanIssue::noDevice},
        {"CAMERA_NOT_FOUND", "", BarcodeScanIssue::unavailable},
        {"", "camera_not_found", BarcodeScanIssue::unavailable},
        {"camera_error", "The device is in use by another application", BarcodeScanIssue::unavailable},
        {"", "", BarcodeScanIssue::unavailable},
        // The code and the description are joined by a blank before they are searched.
        {"access", "denied", BarcodeScanIssue::permissionDenied},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.code) + " / " + c.description);
        EXPECT_EQ(barcodeScanIssueFrom(QString::fromUtf8(c.code), QString::fromUtf8(c.description)), c.issue);
    }
}

TEST(BarcodeScanIssue, TextsInBothLanguages)
{
    const struct {
        BarcodeScanIssue issue;
        const char* english;
        const char* chinese;
    } cases[] = {
        {BarcodeScanIssue::permissionDenied,
         "Camera access is required to scan codes. Enable it in Settings, then retry.",
         "扫码需要相机权限，请在设置中允许访问相机后重试。"},
        {BarcodeScanIssue::noDevice, "No camera found. Connect a camera, then retry.",
         "未找到摄像头，请连接摄像头后重试。"},
        {BarcodeScanIssue::unavailable, "Camera unavailable. Check that it is not in use by another app, then retry.",
         "相机不可用，请检查是否被其他应用占用后重试。"},
        {BarcodeScanIssue::paused, "Camera paused. Select Retry to resume scanning.", "摄像头已暂停，点击重试继续扫码。"},
    };
    for (const auto& c : cases) {
        AppLocalizations::setActiveLanguage(QStringLiteral("en"));
        EXPECT_EQ(barcodeScanIssueText(c.issue), QString::fromUtf8(c.english));
        AppLocalizations::setActiveLanguage(QStringLiteral("zh"));
        EXPECT_EQ(barcodeScanIssueText(c.issue), QString::fromUtf8(c.chinese));
    }
    AppLocalizations::setActiveLanguage(QStringLiteral("en"));
}
} // namespace
