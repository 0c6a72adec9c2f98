/*
 * Translates a firmware failure into the text the user reads. The code and the raised message
 * together are looked up in a table of known messages; after that come two general refusals, one
 * recognised by a message containing the status and one by its code. Anything not recognised is
 * returned unchanged, so a failure keeps its detail even when there is no translation for it.
 */
#include "view_model/firmware_failure_text.h"

#include "generated/app_localizations.h"

namespace {
// One known message with its two display texts. The key is the pair of code and raised text,
// because a code can stand for several causes: NETWORK_ERROR has four rows, from an unreachable
// gateway to a program that is quitting. No pair occurs twice, so the order of the rows does not
// matter. A message reworded where it is raised must be reworded here too, or its row stops
// matching.
struct OwnMessage {
    // Compared as Latin-1, so codes have to stay plain ASCII.
    const char* code;
    const char* raised; // the message as the client or the service raises it
    // Repeats the raised text in the rows raised in English; in the three rows raised in Chinese
    // it is the translation.
    const char* english;
    // Stored as UTF-8, like the raised texts in Chinese.
    const char* chinese;
};

// The gateway client's messages are Chinese, the release service's English; the telemetry
// service's registration check raises its own too.
const OwnMessage kOwnMessages[] = {
    {"NETWORK_ERROR", "无法连接 ThingsBoard Gateway", "Unable to reach ThingsBoard Gateway", "无法连接 ThingsBoard Gateway"},
    {"INVALID_GATEWAY_RESPONSE", "ThingsBoard Gateway 返回了无效的 OTA 数据",
     "ThingsBoard Gateway returned invalid OTA data", "ThingsBoard Gateway 返回了无效的 OTA 数据"},
    {"INVALID_GATEWAY_RESPONSE", "ThingsBoard Gateway 返回的新版本信息不完整",
     "ThingsBoard Gateway returned incomplete information on the new version", "ThingsBoard Gateway 返回的新版本信息不完整"},
    {"COLLECTION_DISABLED", "BMS cloud upload consent is not active", "BMS cloud upload consent is not active",
     "未同意将 BMS 数据上传到云端"},
    {"REGISTRATION_CHANGED", "BMS identity changed; read the current device again",
     "BMS identity changed; read the current device again", "BMS 身份已变化，请重新读取当前设备"},
    {"REGISTRATION_CHANGED", "BMS session changed; read the current device again",
     "BMS session changed; read the current device again", "BMS 会话已变化，请重新读取当前设备"},
    {"CANCELLED", "Firmware update was cancelled", "Firmware update was cancelled", "固件更新已取消"},
    {"CANCELLED", "The connected BMS changed during firmware download", "The connected BMS changed during firmware download",
     "下载固件期间连接的 BMS 已更换"},
    {"TARGET_CHANGED", "The target firmware changed and must be confirmed again",
     "The target firmware changed and must be confirmed again", "目标固件已变化，需要重新确认"},
    {"CACHE_UNSAFE", "Firmware cache contains a symbolic link", "Firmware cache contains a symbolic link", "固件缓存中含有符号链接"},
    {"CACHE_UNSAFE", "Firmware cache folder is not available", "Firmware cache folder is not available", "固件缓存文件夹不可用"},
    {"CACHE_UNSAFE", "Firmware cache folder cannot be created", "Firmware cache folder cannot be created", "无法创建固件缓存文件夹"},
    {"CACHE_UNSAFE", "Firmware cache folder is not the user's own", "Firmware cache folder is not the user's own",
     "固件缓存文件夹不属于当前用户"},
    {"NETWORK_ERROR", "The program is quitting", "The program is quitting", "程序正在退出"},
    {"NETWORK_TIMEOUT", "Firmware metadata request timed out", "Firmware metadata request timed out", "固件信息请求超时"},
    {"NETWORK_TIMEOUT", "Firmware download stopped receiving data", "Firmware download stopped receiving data",
     "固件下载已停止接收数据"},
    {"NETWORK_ERROR", "Unable to start firmware download", "Unable to start firmware download", "无法开始下载固件"},
    {"NETWORK_ERROR", "Firmware download failed", "Firmware download failed", "固件下载失败"},
    {"INVALID_METADATA", "Firmware metadata response is not valid JSON", "Firmware metadata response is not valid JSON",
     "固件信息应答不是有效的 JSON"},
    {"INVALID_METADATA", "Firmware release metadata contains an invalid object",
     "Firmware release metadata contains an invalid object", "固件发布信息含有无效的对象"},
    {"INVALID_METADATA", "Firmware release metadata is incomplete or does not match the BMS",
     "Firmware release metadata is incomplete or does not match the BMS", "固件发布信息不完整或与 BMS 不符"},
    {"INVALID_METADATA", "Firmware release metadata contains an invalid address",
     "Firmware release metadata contains an invalid address", "固件发布信息含有无效的地址"},
    {"INVALID_METADATA", "Firmware release metadata contains an invalid number",
     "Firmware release metadata contains an invalid number", "固件发布信息含有无效的数值"},
    {"METADATA_CHECKSUM_MISMATCH", "Firmware metadata and response checksum do not match",
     "Firmware metadata and response checksum do not match", "固件信息与应答的校验值不一致"},
    {"RESPONSE_CHECKSUM_MISMATCH", "Firmware response checksum does not match metadata",
     "Firmware response checksum does not match metadata", "固件应答的校验值与固件信息不一致"},
    {"INVALID_CONTENT_RANGE", "Firmware resume response has an invalid Content-Range",
     "Firmware resume response has an invalid Content-Range", "固件续传应答的 Content-Range 无效"},
    {"SIZE_MISMATCH", "Firmware response is larger than release metadata", "Firmware response is larger than release metadata",
     "固件应答大于发布信息所述"},
    {"SIZE_MISMATCH", "Firmware download ended before the expected size", "Firmware download ended before the expected size",
     "固件下载在达到预期大小前结束"},
    {"SIZE_MISMATCH", "Downloaded firmware size does not match release metadata",
     "Downloaded firmware size does not match release metadata", "下载的固件大小与发布信息不符"},
    {"SHA256_MISMATCH", "Downloaded firmware SHA-256 verification failed", "Downloaded firmware SHA-256 verification failed",
     "下载的固件 SHA-256 校验失败"},
    {"INVALID_DATA_OFFSET", "Firmware data offset is outside the downloaded file",
     "Firmware data offset is outside the downloaded file", "固件数据偏移超出下载的文件"},
    {"INVALID_FLASH_RANGE", "Firmware flash range exceeds the BMS protocol limit",
     "Firmware flash range exceeds the BMS protocol limit", "固件烧录范围超出 BMS 协议限制"},
    {"INVALID_PROTOCOL_VERSION", "hardware version must contain exactly two numeric components",
     "hardware version must contain exactly two numeric components", "硬件版本必须由两个数字组成"},
    {"INVALID_PROTOCOL_VERSION", "firmware version must contain exactly two numeric components",
     "firmware version must contain exactly two numeric components", "固件版本必须由两个数字组成"},
    {"INVALID_PROTOCOL_VERSION", "hardware version is outside the BMS protocol range",
     "hardware version is outside the BMS protocol range", "硬件版本超出 BMS 协议范围"},
    {"INVALID_PROTOCOL_VERSION", "firmware version is outside the BMS protocol range",
     "firmware version is outside the BMS protocol range", "固件版本超出 BMS 协议范围"},
    {"UNSUPPORTED_BAUD_RATE", "Firmware requires an unsupported UART bootloader baud rate",
     "Firmware requires an unsupported UART bootloader baud rate", "固件需要不受支持的 UART 引导程序波特率"},
    {"UNSUPPORTED_BAUD_RATE", "Firmware requires an unsupported CAN bootloader baud rate",
     "Firmware requires an unsupported CAN bootloader baud rate", "固件需要不受支持的 CAN 引导程序波特率"},
};
} // namespace

// Works from the most specific match to the least: exact pair, gateway refusal with its status,
// release service refusal, then the message itself. The status is used only for the gateway
// refusal, and the table ignores it. The language is chosen during the call, so a caller that
// keeps the returned string keeps its language as well.
QString FirmwareFailureText::shown(const QString& code, int status, const QString& message)
{
    // Both parts must be equal in full; one extra space or full stop in the message sends it on to
    // the general cases and, at the end, back to the caller untranslated.
    for (const OwnMessage& own : kOwnMessages)
        if (code == QLatin1String(own.code) && message == QString::fromUtf8(own.raised))
            return tr2(own.english, own.chinese);
    // The gateway client's text for a refusal whose answer names no message, whatever code
    // the answer gave; the release service's for a refusal with an empty body.
    if (status > 0 && message == QStringLiteral("ThingsBoard Gateway 请求失败 (%1)").arg(status))
        return tr2("ThingsBoard Gateway request failed (%1)", "ThingsBoard Gateway 请求失败 (%1)").arg(status);
    // The prefix accepts a code such as OTA_HTTP_503 without a row for each status. The message is
    // tested as well, so that a refusal which brought its own explanation keeps it instead of
    // being replaced by this general sentence.
    if ((code == QLatin1String("OTA_UNAUTHORIZED") || code.startsWith(QLatin1String("OTA_HTTP_")))
        && message == QLatin1String("Firmware service request failed"))
        return tr2("Firmware service request failed", "固件服务请求失败");
    // Shown in whatever language it was raised in, and empty if the message was empty.
    return message;
}
