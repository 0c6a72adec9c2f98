#include "model/bms_model/config_limit_file_model.h"

#include <cstdint>
#include <memory>

#include <QCoreApplication>
#include <QThread>

#include "core/async_one_shot.h"
#include "core/background_work.h"
#include "core/chosen_file.h"
#include "model/bms_model/config_format_error.h"
#include "model/bms_model/config_xml_codec.h"
#include "tools/app_assets.h"
#include "tools/xml_element.h"

namespace {
[[noreturn]] void refuseLimitFile(const QString& message) { throw ConfigFormatError(message.toStdString()); }

const XmlElement& required(const XmlElement& parent, const char* name, const QString& where)
{
    const XmlElement* element = parent.child(QString::fromLatin1(name));
    if (!element)
        refuseLimitFile(QStringLiteral("Configuration limit file: %1 has no %2").arg(where, QString::fromLatin1(name)));
    return *element;
}

qint64 integer(const XmlElement& element, const QString& where)
{
    const std::optional<qint64> value = ConfigXmlCodec::parseInteger(element.text());
    if (!value)
        refuseLimitFile(QStringLiteral("Configuration limit file: %1 %2 is not an integer: \"%3\"")
                   .arg(where, element.name, element.text().trimmed()));
    return *value;
}

std::optional<QString> optionalText(const XmlElement& parent, const char* name)
{
    const XmlElement* element = parent.child(QString::fromLatin1(name));
    return element ? std::optional<QString>(element->text()) : std::nullopt;
}

ConfigType typeOf(const QString& text)
{
    if (text == QLatin1String("line_edit"))
        return ConfigType::lineEdit;
    if (text == QLatin1String("combo_box"))
        return ConfigType::comboBox;
    return ConfigType::undefined;
}

// An integer of the file within [low, high].
qint64 bounded(const XmlElement& element, const QString& where, qint64 low, qint64 high)
{
    const qint64 value = integer(element, where);
    if (value < low || value > high)
        refuseLimitFile(QStringLiteral("Configuration limit file: %1 %2 is outside %3 to %4: \"%5\"")
                   .arg(where, element.name)
                   .arg(low)
                   .arg(high)
                   .arg(element.text().trimmed()));
    return value;
}

QString readAsset(int boardType)
{
    const QString path = AppAssets::path(ConfigLimitFileModel::assetPath(boardType));
    if (path.isEmpty())
        refuseLimitFile(QStringLiteral("No configuration limit file for board type %1").arg(boardType));
    QByteArray bytes;
    try {
        bytes = ChosenFile::read(path, ConfigLimitFileModel::kMaxFileBytes);
    } catch (const ChosenFileError& e) {
        refuseLimitFile(QStringLiteral("No configuration limit file for board type %1: %2").arg(boardType).arg(QString::fromStdString(e.what())));
    }
    const QString text = QString::fromUtf8(bytes);
    if (text.isEmpty())
        refuseLimitFile(QStringLiteral("XML data is empty"));
    return text;
}
} // namespace

ConfigLimitFileModel& ConfigLimitFileModel::instance()
{
    static ConfigLimitFileModel model;
    return model;
}

QString ConfigLimitFileModel::assetPath(int boardType)
{
    return QStringLiteral("config_limit/config_limit_") + QString::number(boardType) + QStringLiteral(".xml");
}

QCoro::Task<BmsConfig> ConfigLimitFileModel::decodeLimitFile(int boardType)
{
    QString text = readAsset(boardType);
    co_return co_await _parseXml(std::move(text), boardType);
}

QCoro::Task<XmlElement> ConfigLimitFileModel::parseXmlAsync(QString text)
{
    AsyncOneShot<XmlElement> shot;
    auto work = std::make_shared<BackgroundWork::Scope>();
    QThread* worker = QThread::create([shot, text = std::move(text), work]() mutable {
        std::optional<XmlElement> document;
        std::exception_ptr error;
        try {
            document = XmlElement::parse(text);
        } catch (...) {
            error = std::current_exception();
        }
        QCoreApplication* app = QCoreApplication::instance();
        if (!app)
            return;
        QMetaObject::invokeMethod(
            app,
            [shot, document = std::move(document), error, work]() mutable {
                if (error)
                    shot.fail(error);
                else
                    shot.resolve(std::move(*document));
                work.reset();
            },
            Qt::QueuedConnection);
    });
    QObject::connect(worker, &QThread::finished, worker, &QObject::deleteLater);
    worker->start();
    std::optional<XmlElement> document = co_await shot.wait();
    co_return std::move(*document);
}

QCoro::Task<BmsConfig> ConfigLimitFileModel::_parseXml(QString text, int boardType)
{
    XmlElement root;
    try {
        root = co_await parseXmlAsync(std::move(text));
    } catch (const XmlParseError& e) {
        throw ConfigFormatError(e.what());
    }
    co_return fromDocument(root, boardType);
}

BmsConfig ConfigLimitFileModel::fromDocument(const XmlElement& root, int boardType)
{
    BmsConfig config;
    config.memeryType = boardType;
    const XmlElement& sys = required(root, "sys_config", root.name);
    config.startAddress = int(bounded(required(sys, "start_address", sys.name), sys.name, 0, INT32_MAX));
    config.endian = required(sys, "endian", sys.name).text() == QLatin1String("LITTLE_ENDIAN") ? ConfigByteOrder::little
                                                                                              : ConfigByteOrder::big;
    const XmlElement& map = required(root, "config_map", root.name);
    for (const XmlElement& element : map.children) {
        const QString where = QStringLiteral("config_map/") + element.name;
        ConfigItem item;
        item.name = required(element, "name", where).text();
        item.englishName = optionalText(element, "english_name");
        const XmlElement& width = required(element, "byte_number", where);
        item.byteCount = int(bounded(width, where, 1, 4));
        if (item.byteCount == 3)
            refuseLimitFile(QStringLiteral("Configuration limit file: %1 byte_number must be 1, 2 or 4").arg(where));
        item.configType = typeOf(required(element, "type", where).text());
        if (const XmlElement* max = element.child(QStringLiteral("max")))
            item.max = integer(*max, where);
        if (const XmlElement* min = element.child(QStringLiteral("min")))
            item.min = integer(*min, where);
        if (const XmlElement* choices = element.child(QStringLiteral("items"))) {
            ConfigItem::Choices list;
            for (const XmlElement& choice : choices->children) {
                const QString at = where + QStringLiteral("/items/") + choice.name;
                ConfigItem::putChoice(list, required(choice, "name", at).text(), integer(required(choice, "value", at), at));
            }
            item.conboBoxItems = std::move(list);
        }
        item.numToDisplay = optionalText(element, "num_to_display");
        item.displayToNum = optionalText(element, "display_to_num");
        item.unit = optionalText(element, "unit");
        config.configByteCount += item.byteCount;
        config.configList.push_back(std::move(item));
    }
    return config;
}

BmsConfig ConfigLimitFileModel::loadNow(int boardType)
{
    try {
        return fromDocument(XmlElement::parse(readAsset(boardType)), boardType);
    } catch (const XmlParseError& e) {
        throw ConfigFormatError(e.what());
    }
}
