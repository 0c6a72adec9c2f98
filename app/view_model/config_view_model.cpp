#include "view_model/user_feedback.h"
#include "view_model/config_view_model.h"

#include <QDir>
#include <QRegularExpression>
#include <QWidget>

#include "core/chosen_file.h"
#include "core/file_save.h"
#include "core/fire_and_forget.h"
#include "generated/app_localizations.h"
#include "model/bms_model/bms_model.h"
#include "model/bms_model/config_format_error.h"
#include "model/bms_model/config_limit_file_model.h"
#include "model/bms_model/config_xml_codec.h"
#include "model/bms_model/dynamic_data.h"
#include "tools/crc.h"
#include "tools/xml_element.h"
#include "view_model/config_file_dialog.h"

namespace {
// The field as this board's table names it in the active language; the file's name else.
QString shownField(const QString& named, const BmsConfig& config)
{
    for (const ConfigItem& item : config.configList)
        if (item.name == named && item.englishName && !AppLocalizations::current().isChinese())
            return *item.englishName;
    return named;
}

// Why a configuration file was refused, in the active language: where the XML reader
// stopped and its own reason, or the codec's reason.
QString configFileCause(const ConfigFormatError& error, const BmsConfig& config)
{
    if (error.valueFault != ConfigFormatError::ValueFault::none) {
        const QString field = shownField(error.field, config);
        const QString value = error.value.size() > 40 ? error.value.left(39) + QChar(0x2026) : error.value;
        switch (error.valueFault) {
        case ConfigFormatError::ValueFault::fraction:
            return tr2("Line %1: %2 holds \"%3\", which is not a whole number", "第 %1 行：%2 的值“%3”不是整数")
                .arg(error.valueLine)
                .arg(field, value);
        case ConfigFormatError::ValueFault::tooLarge:
            return tr2("Line %1: %2 holds \"%3\", a number too large for any field", "第 %1 行：%2 的值“%3”超出任何字段的数值范围")
                .arg(error.valueLine)
                .arg(field, value);
        default:
            return tr2("Line %1: %2 holds \"%3\", which is not a number", "第 %1 行：%2 的值“%3”不是数字")
                .arg(error.valueLine)
                .arg(field, value);
        }
    }
    if (error.line > 0 && !error.tooDeepElement.isNull())
        return tr2("Line %1, column %2: the element <%3> nests deeper than %4 levels",
                   "第 %1 行，第 %2 列：元素 <%3> 的嵌套超过 %4 层")
            .arg(error.line)
            .arg(error.column)
            .arg(error.tooDeepElement)
            .arg(XmlElement::kMaxDepth);
    if (error.line > 0)
        return tr2("The file is not well-formed XML: line %1, column %2: %3", "文件不是格式正确的 XML：第 %1 行，第 %2 列：%3")
            .arg(error.line)
            .arg(error.column)
            .arg(error.parserReason);
    static const struct {
        const char* reason;
        const char* english;
        const char* chinese;
    } kCauses[] = {
        {"Incompatible board type", "The file was saved for another board type", "该文件属于其他板型"},
        {"Invalid configuration structure", "The file is not a configuration file", "该文件不是配置文件"},
        {"Unknown configuration structure", "The file holds parts that a configuration file does not have",
         "该文件包含配置文件以外的内容"},
        {"Unknown configuration field", "The file holds a field this board does not have", "该文件包含此板型没有的字段"},
        {"Duplicate configuration field", "The file holds a field twice", "该文件中有重复的字段"},
        {"Missing configuration field", "The file lacks a field of this board", "该文件缺少此板型的字段"},
        {"Configuration outside allowed range", "The file holds a value outside its allowed range", "该文件中有超出允许范围的数值"},
        {"Invalid configuration option", "The file holds a choice this field does not offer", "该文件中有此字段不提供的选项"},
        {"Configuration XML is not valid UTF-8", "The file is not UTF-8 text", "该文件不是 UTF-8 文本"},
        {"XML declarations are not supported", "The file holds a document type declaration, which is not read",
         "该文件包含不被读取的文档类型声明"},
        {"Invalid configuration size", "The file is too large for a configuration file", "该文件超出配置文件的大小"},
        {"Configuration XML is too large", "The file is too large for a configuration file", "该文件超出配置文件的大小"},
        {"XML document has no root element", "The file holds no XML element", "该文件不含 XML 元素"},
        {"document type declarations are not supported",
         "The file holds a document type declaration, which is not read", "该文件包含不被读取的文档类型声明"},
        {"Invalid configuration entry", "The entry is not a configuration entry (one name and one data)",
         "该条目不是配置条目（应含一个 name 和一个 data）"},
        {"Invalid configuration entry tag", "The file holds an entry with a wrong tag", "该文件包含标签错误的条目"},
        {"Unsupported configuration field", "The field's value cannot be converted", "该字段的数值无法换算"},
        {"Configuration does not fit field width", "The value does not fit the field", "该数值超出字段宽度"},
        {"Configuration conversion loses data", "The value changes when it is converted", "该数值换算后会改变"},
    };
    QString cause = QString::fromUtf8(error.what());
    for (const auto& known : kCauses)
        if (qstrcmp(error.what(), known.reason) == 0)
            cause = tr2(known.english, known.chinese);
    // An entry refused for itself is named by its line and field.
    if (error.valueLine > 0 && !error.field.isEmpty())
        return tr2("Line %1: %2: %3", "第 %1 行：%2：%3").arg(error.valueLine).arg(shownField(error.field, config), cause);
    return cause;
}
} // namespace

namespace {
const char* const kReconnectCode = "ramWrite.reconnect";

std::optional<qint64> display(const ConfigItem& item, qint64 raw)
{
    try {
        return ConfigXmlCodec::_display(item, raw);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// The raw value of a shown one, or none when the item's conversion cannot give one.
std::optional<qint64> rawOf(const ConfigItem& item, qint64 shown)
{
    try {
        return ConfigXmlCodec::_raw(item, shown);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

bool validWidth(int width) { return width == 1 || width == 2 || width == 4; }
} // namespace

ConfigViewModel::ConfigViewModel(BmsModel& bms, ConfigLimitFileModel& limits, QObject* parent)
    : QObject(parent), _bms(bms), _limits(limits)
{
}

ConfigViewModel::~ConfigViewModel()
{
    *_alive = false;
    QObject::disconnect(_pollSubscription);
    QObject::disconnect(_availabilityListener);
}

ConfigViewModel& ConfigViewModel::instance()
{
    static auto* model = new ConfigViewModel(BmsModel::instance(), ConfigLimitFileModel::instance());
    return *model;
}

void ConfigViewModel::init(QWidget* context)
{
    if (_disposed)
        return;
    _context = context;
    if (_initialized)
        return;
    _initialized = true;
    _pollSubscription = connect(&_bms, &BmsModel::dynamicDataStream, this,
                                [this](const DynamicData& data) { dynamicDataOnListen(data); });
    _availabilityListener = connect(&_bms.configAvailability(), &ConfigAvailability::changed, this, [this] {
        if (!_disposed)
            Q_EMIT changed();
    });
}

void ConfigViewModel::notify() { Q_EMIT changed(); }

// --- description of the connected board ----------------------------------------------------

void ConfigViewModel::dynamicDataOnListen(const DynamicData& data)
{
    if (_disposed)
        return;
    _fileStem = data.serial.trimmed().toUpper();
    const int boardType = data.version.memoryMap;
    if (boardType == _config.memeryType || boardType <= 0)
        return;
    fireAndForget(adoptDescription(boardType, _bms.configSessionId()), "config.loadDescription");
}

QCoro::Task<void> ConfigViewModel::adoptDescription(int boardType, QString sessionId)
{
    std::weak_ptr<bool> alive = _alive;
    BmsConfig description;
    try {
        description = co_await _limits.decodeLimitFile(boardType);
    } catch (const std::exception&) {
        // The board type still differs, so the next poll result tries again.
        co_return;
    }
    if (alive.expired() || _disposed || !_bms.isRunning() || _bms.configSessionId() != sessionId)
        co_return;
    _config = std::move(description);
    _loaded = true;
    configurationChanged();
}

bool ConfigViewModel::canTransferBmsConfig() const
{
    return _loaded && !busy() && _config.configByteCount > 0 && !_config.configList.empty() &&
           _bms.connectedConfigBoardType() == std::optional<int>(_config.memeryType);
}

bool ConfigViewModel::hasConfigErrors() const
{
    for (const ConfigItem& item : _config.configList)
        if (item.hasError || !item.data)
            return true;
    return false;
}

QString ConfigViewModel::allowedRangeText(const ConfigItem& item)
{
    const auto bounds = displayBounds(item);
    if (!bounds)
        return {};
    return tr2("Allowed: %1 – %2", "允许范围：%1 – %2").arg(bounds->first).arg(bounds->second);
}

QString ConfigViewModel::configErrorCause() const
{
    const bool chinese = AppLocalizations::current().isChinese();
    for (const ConfigItem& item : _config.configList) {
        const QString name = chinese || !item.englishName ? item.name : *item.englishName;
        if (item.hasError) {
            const QString range = allowedRangeText(item);
            return range.isEmpty() ? name : name + QStringLiteral(" — ") + range;
        }
        if (!item.data)
            return tr2("%1 has no value", "%1 没有数值").arg(name);
    }
    return {};
}

// --- CRC --------------------------------------------------------------------------------------

Bytes ConfigViewModel::packImage(const BmsConfig& config)
{
    Bytes image(std::size_t(std::max(0, config.configByteCount)), 0);
    std::size_t offset = 0;
    for (const ConfigItem& item : config.configList) {
        if (!item.data)
            break;
        const int width = validWidth(item.byteCount) ? item.byteCount : 0;
        const std::optional<qint64> raw = rawOf(item, *item.data);
        if (!raw)
            break;
        if (offset + std::size_t(width) > image.size())
            break;
        const quint64 bits = quint64(*raw); // two's complement for negative values
        for (int b = 0; b < width; ++b) {
            const int shift = config.endian == ConfigByteOrder::little ? 8 * b : 8 * (width - 1 - b);
            image[offset + std::size_t(b)] = std::uint8_t(bits >> shift);
        }
        offset += std::size_t(width);
    }
    return image;
}

bool ConfigViewModel::recomputeCrc()
{
    const quint32 crc = CRC::crc32(packImage(_config));
    const bool changedCrc = crc != _crc;
    _crc = crc;
    return changedCrc;
}

void ConfigViewModel::configurationChanged()
{
    _crcTimer.cancel();
    recomputeCrc();
    ++_revision;
    notify();
}

void ConfigViewModel::onConfigEdited()
{
    if (_disposed)
        return;
    _crcTimer = Clock::instance().schedule(Millis(kCrcDebounceMs), [this] {
        if (!_disposed && recomputeCrc())
            notify();
    });
}

// --- values ------------------------------------------------------------------------------------

std::optional<std::pair<qint64, qint64>> ConfigViewModel::displayBounds(const ConfigItem& item)
{
    const std::optional<qint64> lower = display(item, item.min);
    const std::optional<qint64> upper = display(item, item.max);
    if (!lower || !upper)
        return std::nullopt;
    return std::make_pair(*lower, *upper);
}

bool ConfigViewModel::outOfBounds(const ConfigItem& item, qint64 shown)
{
    const auto bounds = displayBounds(item);
    return !bounds || shown < bounds->first || shown > bounds->second;
}

void ConfigViewModel::applyValues(const std::map<int, qint64>& values)
{
    if (_disposed)
        return;
    for (const auto& [index, shown] : values) {
        if (index < 0 || std::size_t(index) >= _config.configList.size())
            continue;
        ConfigItem& item = _config.configList[std::size_t(index)];
        item.data = shown;
        item.hasError = item.configType == ConfigType::lineEdit && outOfBounds(item, shown);
    }
    configurationChanged();
}

void ConfigViewModel::setCloudBusy(bool busy)
{
    if (_cloudBusy == busy)
        return;
    _cloudBusy = busy;
    notify();
}

// --- feedback ----------------------------------------------------------------------------------

void ConfigViewModel::showMessage(const QString& text, int tone)
{
    if (mounted())
        UserFeedback::message(_context, text, AppFeedbackTone(tone));
}

// --- BMS transfers -----------------------------------------------------------------------------

bool ConfigViewModel::startCheck()
{
    if (busy() || _disposed || !mounted())
        return false;
    if (!canTransferBmsConfig()) {
        showMessage(tr2("Connect a BMS and wait for its configuration type to load", "请先连接 BMS，并等待配置类型加载完成"),
                    int(AppFeedbackTone::warning));
        return false;
    }
    return true;
}

void ConfigViewModel::onUploadPressed()
{
    if (!startCheck())
        return;
    UserFeedback::showProgress(_context, tr2("Upload", "上载"), 0.0);
    fireAndForget(runTransfer(_bms.getBmsRam(_config.startAddress, _config.configByteCount,
                                             QStringLiteral("config.upload")),
                              false),
                  "config.upload");
}

void ConfigViewModel::onDownloadPressed()
{
    if (!startCheck())
        return;
    if (hasConfigErrors()) {
        showMessage(UserFeedback::withCause(tr2("Input Number Error", "输入数值错误"), configErrorCause()),
                    int(AppFeedbackTone::warning));
        return;
    }
    UserFeedback::showProgress(_context, tr2("Download", "下载"), 0.0);
    const Bytes image = packImage(_config);
    fireAndForget(runTransfer(_bms.setBmsRam(_config.startAddress, _config.configByteCount, image,
                                             QStringLiteral("config.download")),
                              true),
                  "config.download");
}

QCoro::Task<void> ConfigViewModel::runTransfer(RamHandle handle, bool write)
{
    std::weak_ptr<bool> alive = _alive;
    _transfer = handle;
    _transferUpdates = handle.updates().subscribe([this, write](const TaskUpdate<ConfigData>& update) {
        if (!update.data)
            return;
        if (write)
            ramWriteOnListen(*update.data);
        else
            ramReadOnListen(*update.data);
    });
    notify();
    const SharedFuture<RamHandle::Outcome> future = handle.outcome();
    const RamHandle::Outcome outcome = co_await future;
    if (alive.expired() || _disposed || !_transfer || _transfer->requestId() != handle.requestId())
        co_return;
    _transferUpdates.cancel();
    _transfer.reset();
    notify();
    ConfigData end;
    if (outcome.succeeded()) {
        end = *outcome.result;
    } else {
        end.status = TransferStatus::error;
        end.progress = 0.0;
        if (!outcome.failure)
            end.errorInfo = tr2("Cancel", "取消");
        else if (write && outcome.failure->code() == QLatin1String(kReconnectCode))
            end.errorInfo = tr2("Unable to restore communication after the operation. Reconnect the BMS.",
                                "操作后未能恢复通讯，请重新连接 BMS。");
        else
            end.errorInfo = outcome.failure->message();
    }
    if (write)
        ramWriteOnListen(end);
    else
        ramReadOnListen(end);
}

void ConfigViewModel::ramReadOnListen(const ConfigData& data)
{
    if (_disposed || !mounted())
        return;
    if (data.status == TransferStatus::inProgress) {
        UserFeedback::showProgress(_context, tr2("Upload", "上载"), data.progress);
        return;
    }
    UserFeedback::hideProgress(_context);
    if (data.status == TransferStatus::success) {
        showMessage(tr2("Operation successful", "操作成功"), int(AppFeedbackTone::success));
        bmsRamToView(data);
    } else {
        showMessage(data.errorInfo, int(AppFeedbackTone::danger));
    }
}

void ConfigViewModel::ramWriteOnListen(const ConfigData& data)
{
    if (_disposed || !mounted())
        return;
    if (data.status == TransferStatus::inProgress) {
        UserFeedback::showProgress(_context, tr2("Download", "下载"), data.progress);
        return;
    }
    UserFeedback::hideProgress(_context);
    if (data.status == TransferStatus::success)
        showMessage(tr2("Operation successful", "操作成功"), int(AppFeedbackTone::success));
    else
        showMessage(data.errorInfo, int(AppFeedbackTone::danger));
}

void ConfigViewModel::bmsRamToView(const ConfigData& data)
{
    if (_disposed)
        return;
    std::size_t offset = 0;
    for (ConfigItem& item : _config.configList) {
        item.hasError = false;
        const int width = validWidth(item.byteCount) ? item.byteCount : 0;
        if (offset + std::size_t(width) > data.data.size()) {
            // A block shorter than the description: what it does not cover has no value.
            item.data.reset();
            item.hasError = true;
            offset += std::size_t(width);
            continue;
        }
        quint64 raw = 0;
        for (int b = 0; b < width; ++b) {
            const int shift = _config.endian == ConfigByteOrder::little ? 8 * b : 8 * (width - 1 - b);
            raw |= quint64(data.data[offset + std::size_t(b)]) << shift;
        }
        offset += std::size_t(width);
        item.data = display(item, qint64(raw));
        if (!item.data)
            item.hasError = true;
        else if (item.configType == ConfigType::lineEdit && outOfBounds(item, *item.data))
            item.hasError = true;
    }
    configurationChanged();
}

// --- files -------------------------------------------------------------------------------------

QString ConfigViewModel::safeFileStem(const QString& serial)
{
    QString stem;
    for (const QChar c : serial.trimmed().toUpper()) {
        const bool unsafe = c.unicode() < 0x20 || c.unicode() == 0x7F || c.category() == QChar::Other_Control ||
                            QStringLiteral("/\\:*?\"<>|").contains(c);
        stem += unsafe ? QLatin1Char('_') : c;
    }
    // No leading dots (hidden files, ".." ) and no trailing dots or blanks.
    while (stem.startsWith(QLatin1Char('.')))
        stem.remove(0, 1);
    while (stem.endsWith(QLatin1Char('.')) || stem.endsWith(QLatin1Char(' ')))
        stem.chop(1);
    if (stem.isEmpty())
        return kDefaultFileStem;
    static const QRegularExpression reserved(QStringLiteral("^(CON|PRN|AUX|NUL|COM[0-9]|LPT[0-9])(\\..*)?$"));
    if (reserved.match(stem).hasMatch())
        stem.prepend(QLatin1Char('_'));
    return stem.left(120);
}

QCoro::Task<void> ConfigViewModel::onLoadPressed()
{
    if (busy() || _disposed)
        co_return;
    _fileBusy = true;
    notify();
    std::weak_ptr<bool> alive = _alive;
    co_await loadFile();
    if (alive.expired())
        co_return;
    _fileBusy = false;
    notify();
}

QCoro::Task<void> ConfigViewModel::loadFile()
{
    std::weak_ptr<bool> alive = _alive;
    const std::optional<QString> path = co_await ConfigFileDialog::openPath(_context, tr2("Load", "加载"));
    if (alive.expired() || _disposed)
        co_return;
    if (!path) {
        showMessage(tr2("Cancel", "取消"), int(AppFeedbackTone::warning));
        co_return;
    }
    try {
        const QByteArray bytes = ChosenFile::read(*path, ConfigXmlCodec::kMaxBytes);
        const std::map<int, qint64> values = ConfigXmlCodec::decode(bytes, _config, false);
        applyValues(values);
        showMessage(tr2("Operation successful", "操作成功"), int(AppFeedbackTone::success));
    } catch (const ConfigFormatError& e) {
        qWarning("config: load failed: %s", e.what());
        showMessage(UserFeedback::withCause(tr2("Operation failed", "操作失败"), configFileCause(e, _config)),
                    int(AppFeedbackTone::warning));
    } catch (const ChosenFileError& e) {
        qWarning("config: load failed: %s", e.what());
        const QString cause = e.kind == ChosenFileError::Kind::tooLarge
            ? tr2("The file is too large for a configuration file", "该文件超出配置文件的大小")
            : UserFeedback::pickedFileCause(e);
        showMessage(UserFeedback::withCause(tr2("Operation failed", "操作失败"), cause), int(AppFeedbackTone::warning));
    } catch (const std::exception& e) {
        qWarning("config: load failed: %s", e.what());
        showMessage(tr2("Operation failed", "操作失败"), int(AppFeedbackTone::warning));
    }
}

QCoro::Task<void> ConfigViewModel::onSavePressed()
{
    if (busy() || _disposed)
        co_return;
    if (hasConfigErrors()) {
        showMessage(UserFeedback::withCause(tr2("Input Number Error", "输入数值错误"), configErrorCause()),
                    int(AppFeedbackTone::warning));
        co_return;
    }
    QByteArray xml;
    try {
        xml = ConfigXmlCodec::encode(_config);
    } catch (const std::exception&) {
        showMessage(tr2("Input Number Error", "输入数值错误"), int(AppFeedbackTone::warning));
        co_return;
    }
    _fileBusy = true;
    notify();
    std::weak_ptr<bool> alive = _alive;
    co_await saveFile(std::move(xml));
    if (alive.expired())
        co_return;
    _fileBusy = false;
    notify();
}

QCoro::Task<void> ConfigViewModel::saveFile(QByteArray xml)
{
    std::weak_ptr<bool> alive = _alive;
    const QString suggested = safeFileStem(_fileStem) + QStringLiteral(".xml");
    const std::optional<QString> path = co_await ConfigFileDialog::savePath(_context, tr2("Save", "保存"), suggested);
    if (alive.expired() || _disposed)
        co_return;
    if (!path) {
        showMessage(tr2("Cancel", "取消"), int(AppFeedbackTone::warning));
        co_return;
    }
    // A failed or short write leaves any earlier file as it was and is reported as a failure.
    if (const std::optional<QString> failure = FileSave::replace(*path, xml)) {
        qWarning("config: save failed: %s", qPrintable(*failure));
        showMessage(UserFeedback::withCause(tr2("Operation failed", "操作失败"),
                                            tr2("The file %1 could not be saved: %2", "文件 %1 未能保存：%2")
                                                .arg(QDir::toNativeSeparators(*path), UserFeedback::systemReason(*failure))),
                    int(AppFeedbackTone::warning));
        co_return;
    }
    showMessage(tr2("Operation successful", "操作成功"), int(AppFeedbackTone::success));
}

void ConfigViewModel::dispose()
{
    if (_disposed)
        return;
    _disposed = true;
    QObject::disconnect(_availabilityListener);
    QObject::disconnect(_pollSubscription);
    _transferUpdates.cancel();
    if (_transfer)
        _transfer->cancel();
    _transfer.reset();
    _crcTimer.cancel();
}
