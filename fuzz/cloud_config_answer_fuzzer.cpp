// The cloud configuration service's answers as the client receives them from a loopback
// server: a list page, the model list, an upload's entry, a deletion and the XML download,
// with any status and body. Beyond "no crash": every failure is a CloudConfigException
// (with a short printable code) or, for a malformed success, a CloudConfigFormatError;
// only a success status gives a result; a page holds one entry per listed item; and a
// download gives only bytes of the entry's size and SHA-256, within the size limit.
#include <cstddef>
#include <cstdint>

#include <QCryptographicHash>
#include <fuzzer/FuzzedDataProvider.h>

#include "core/json.h"
#include "fuzz_support.h"
#include "model/bms_model/bms_config_context.h"
#include "model/cloud_config/cloud_config_exception.h"
#include "model/cloud_config/cloud_config_service.h"
#include "support/loopback_http_server.h"
#include "support/sync_await.h"

namespace {
LoopbackHttpServer& server()
{
    static LoopbackHttpServer* const instance = new LoopbackHttpServer();
    return *instance;
}

CloudConfigService& service()
{
    static CloudConfigService* const instance = new CloudConfigService(CloudConfigService::Dependencies{
        .baseUrl = server().baseUrl(),
        .jwt = []() -> QCoro::Task<QString> { co_return QStringLiteral("jwt"); },
    });
    return *instance;
}

void requireCode(const QString& code)
{
    fuzz::require(!code.isEmpty() && code.size() <= CloudConfigService::kMaxCodeLength, "a failure has a short code");
    for (const QChar c : code)
        fuzz::require(c.isPrint(), "a failure's code is printable");
}

CloudConfigEntry entryFor(const QByteArray& body, FuzzedDataProvider& input)
{
    CloudConfigEntry entry;
    entry.id = QStringLiteral("c1");
    entry.model = QStringLiteral("ZWB-16S");
    const bool matching = input.ConsumeBool();
    entry.sizeBytes = matching ? body.size() : input.ConsumeIntegral<std::int32_t>();
    entry.sha256 = matching ? QString::fromLatin1(QCryptographicHash::hash(body, QCryptographicHash::Sha256).toHex())
                            : QString::fromStdString(input.ConsumeRandomLengthString(64));
    return entry;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzz::ensureApplication();
    static const int kStatuses[] = {200, 201, 400, 401, 403, 404, 409, 413, 429, 500, 503};
    FuzzedDataProvider input(data, size);
    const int call = input.ConsumeIntegralInRange<int>(0, 4);
    ScriptedAnswer answer;
    answer.status = input.ConsumeBool() ? input.PickValueInArray(kStatuses) : input.ConsumeIntegralInRange<int>(200, 599);
    answer.chunked = input.ConsumeBool();
    const bool headerMatches = input.ConsumeBool();
    QByteArray body = QByteArray::fromStdString(input.ConsumeRemainingBytesAsString());
    // No body with the statuses that have none: on the kept-alive connection it would be
    // read as the next answer.
    if (answer.status == 204 || answer.status == 304)
        body.clear();
    FuzzedDataProvider derived(reinterpret_cast<const std::uint8_t*>(body.constData()), std::size_t(body.size()));
    const CloudConfigEntry entry = entryFor(body, derived);
    answer.body = body;
    answer.contentType = call == 4 ? "application/xml" : "application/json";
    if (headerMatches)
        answer.headers.emplace_back("x-config-sha256", QCryptographicHash::hash(body, QCryptographicHash::Sha256).toHex());
    server().enqueue(answer);

    const bool success = answer.status >= 200 && answer.status <= 299;
    const Json parsed = parseJsonOrDiscard(std::string_view(body.constData(), std::size_t(body.size())));
    try {
        switch (call) {
        case 0: {
            const CloudConfigPage page = syncAwait(service().list({}, std::nullopt, false, std::nullopt));
            fuzz::require(parsed.is_object() && parsed.contains("items") && page.items.size() == parsed.at("items").size(),
                          "a page holds one entry per listed item");
            break;
        }
        case 1: {
            const CloudConfigModelsPage page = syncAwait(service().models({}, std::nullopt));
            fuzz::require(parsed.is_object() && parsed.contains("models")
                              && page.models.size() == qsizetype(parsed.at("models").size()),
                          "one model per listed name");
            break;
        }
        case 2: {
            BmsConfigContext context;
            context.model = QStringLiteral("ZWB-16S");
            context.serialNumber = QStringLiteral("ZWB0001");
            context.boardType = 3;
            (void)syncAwait(service().upload(context, "<data/>", QStringLiteral("r"), {}));
            fuzz::require(parsed.is_object(), "an upload's answer is an object");
            break;
        }
        case 3:
            syncAwait(service().markDeleted(entry, {}));
            break;
        default: {
            const QByteArray xml = syncAwait(service().download(entry, {}));
            fuzz::require(xml == body && xml.size() == entry.sizeBytes && xml.size() <= CloudConfigService::kMaxXmlBytes,
                          "a download is the entry's bytes, within the limit");
            fuzz::require(QString::fromLatin1(QCryptographicHash::hash(xml, QCryptographicHash::Sha256).toHex())
                              == entry.sha256 && headerMatches,
                          "a download has the entry's and the answer's SHA-256");
        }
        }
        fuzz::require(success, "only a success answer gives a result");
    } catch (const CloudConfigException& e) {
        requireCode(e.code());
    } catch (const CloudConfigFormatError&) {
        fuzz::require(success, "only a success answer can be malformed");
    }
    return 0;
}
