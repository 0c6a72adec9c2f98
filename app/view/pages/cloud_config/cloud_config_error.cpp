/*
 * Turns a failure into a text for the user in two steps: the exception is reduced to a code, and
 * the code is looked up in a chain of comparisons that ends in a general text. The lookup can also
 * be used alone, for a state that has a code but no exception.
 */
#include "view/pages/cloud_config/cloud_config_error.h"

#include "generated/app_localizations.h"
#include "model/cloud_config/cloud_config_exception.h"

// Codes are compared exactly, including case. Those that ask the same of the user share a text,
// such as unauthorized and forbidden. An empty or unlisted code falls through to the last line and
// reads as an unavailable service.
QString cloudConfigErrorForCode(const QString& code)
{
    if (code == QLatin1String("not_configured"))
        return tr2("The cloud configuration service URL has not been configured", "尚未配置云端配置服务地址");
    if (code == QLatin1String("not_connected"))
        return tr2("Connect to a responding BMS and wait for its identity to be read", "请正常连接 BMS，并等待设备信息读取完成");
    if (code == QLatin1String("incompatible"))
        return tr2("This configuration is incompatible with the connected BMS model or board type",
                   "此配置与当前 BMS 型号或配置类型不兼容");
    if (code == QLatin1String("context_changed"))
        return tr2("The account or connected BMS changed. Try again.", "账号或连接设备已变更，请重新操作");
    if (code == QLatin1String("hash_mismatch"))
        return tr2("Configuration file integrity verification failed", "配置文件完整性校验失败");
    if (code == QLatin1String("not_found"))
        return tr2("This configuration was not found or has been deleted. Refresh the list.",
                   "此配置不存在或已被删除，请刷新列表");
    if (code == QLatin1String("conflict"))
        return tr2("The configuration changed or the upload filename collided. Refresh and try again.",
                   "配置已变更或文件名冲突，请刷新后重试");
    if (code == QLatin1String("unauthorized") || code == QLatin1String("forbidden"))
        return tr2("Permission denied or session expired. Refresh your account.", "当前账号无此权限或登录已失效，请刷新账号");
    if (code == QLatin1String("invalid_remark"))
        return tr2("Enter a remark", "请输入备注");
    if (code == QLatin1String("upload_unconfirmed"))
        return tr2("The upload result is unconfirmed. Refresh the cloud list before trying again.",
                   "上传结果尚未确认，请刷新云端列表后再试");
    if (code == QLatin1String("busy"))
        return tr2("Another configuration operation is in progress. Try again later.", "配置操作正在进行，请稍后重试");
    if (code == QLatin1String("invalid_config") || code == QLatin1String("xml_too_large") ||
        code == QLatin1String("response_too_large"))
        return tr2("The configuration is incomplete or contains unsupported parameters", "配置数据不完整或包含不支持的参数");
    return tr2("The cloud service is unavailable. Check your network and try again.", "云端服务暂时不可用，请检查网络后重试");
}

// Rethrowing is how the type behind an exception_ptr is reached. A null pointer skips the rethrow
// and ends at the last line.
QString cloudConfigError(std::exception_ptr failure)
{
    try {
        if (failure)
            std::rethrow_exception(failure);
    } catch (const CloudConfigException& e) {
        return cloudConfigErrorForCode(e.code());
    } catch (...) {
    }
    return cloudConfigErrorForCode(QStringLiteral("invalid_config"));
}
