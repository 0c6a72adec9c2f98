/*
 * Describes a battery system for registration and decides whether two descriptions match.
 * fromBmsData builds the normalised form from device readings; the constructor stores its texts as
 * given. Identity, completeness and snapshot equality each look at a different set of fields, so a
 * new field has to be considered for each.
 */
#include "thingsboard/device_registration.h"

#include "model/bms_model/battery_info.h"
#include "model/bms_model/dynamic_data.h"

// Device info that is not a JSON object is replaced by an empty one, so toJson always writes an
// object there.
DeviceRegistration::DeviceRegistration(QString serialNumber, QString model, QString hardwareVersion,
                                       QString firmwareVersion, Json deviceInfo)
    : _serialNumber(std::move(serialNumber)), _model(std::move(model)), _hardwareVersion(std::move(hardwareVersion)),
      _firmwareVersion(std::move(firmwareVersion)), _deviceInfo(deviceInfo.is_object() ? std::move(deviceInfo) : Json::object())
{
}

Json DeviceRegistration::toJson() const
{
    return Json{{"serialNumber", toStd(_serialNumber)},
                {"model", toStd(_model)},
                {"hardwareVersion", toStd(_hardwareVersion)},
                {"firmwareVersion", toStd(_firmwareVersion)},
                {"deviceInfo", _deviceInfo}};
}

bool DeviceRegistration::isComplete() const
{
    // Device info is not required: a registration with the four texts and an empty object is
    // complete.
    return !_serialNumber.isEmpty() && !_model.isEmpty() && !_hardwareVersion.isEmpty() && !_firmwareVersion.isEmpty();
}

QString DeviceRegistration::identityKey() const
{
    // Leaves out the hardware version and the device info, so a change in those alone keeps the
    // key, while new firmware gives a new one. Serial A1, model M2 and firmware 3.0 give
    // "A1|M2|3.0".
    return _serialNumber + QLatin1Char('|') + _model + QLatin1Char('|') + _firmwareVersion;
}

// Stricter than identityKey: a changed hardware version or a single changed device-info value
// makes the snapshots differ.
bool DeviceRegistration::hasSameSnapshot(const DeviceRegistration& other) const
{
    return _serialNumber == other._serialNumber && _model == other._model
        && _hardwareVersion == other._hardwareVersion && _firmwareVersion == other._firmwareVersion
        && jsonEquivalent(_deviceInfo, other._deviceInfo);
}

// Compares by value and not by how a number is stored, at every depth, so 5 held as signed, as
// unsigned or as 5.0 is the same. This matters when one side was built in code and the other
// parsed from text, since parsing stores non-negative whole numbers as unsigned.
bool DeviceRegistration::jsonEquivalent(const Json& a, const Json& b)
{
    if (a.is_number() && b.is_number()) {
        if (!a.is_number_float() && !b.is_number_float()) {
            // Both whole numbers: compare exactly, also beyond the range of a double.
            if (a.is_number_unsigned() || b.is_number_unsigned()) {
                // A negative number can't equal an unsigned one. Without this check -1 would
                // convert to 18446744073709551615 and match that value. The extra unsigned test is
                // needed because is_number_integer is also true for unsigned numbers.
                if (a.is_number_integer() && !a.is_number_unsigned() && a.get<std::int64_t>() < 0)
                    return false;
                if (b.is_number_integer() && !b.is_number_unsigned() && b.get<std::int64_t>() < 0)
                    return false;
                return a.get<std::uint64_t>() == b.get<std::uint64_t>();
            }
            return a.get<std::int64_t>() == b.get<std::int64_t>();
        }
        return a.get<double>() == b.get<double>();
    }
    if (a.is_object() && b.is_object()) {
        if (a.size() != b.size())
            return false;
        // Members are looked up by key, so their order does not matter. With equal sizes, finding
        // each key of a in b also proves that b has no extra ones.
        for (auto it = a.begin(); it != a.end(); ++it) {
            auto other = b.find(it.key());
            if (other == b.end() || !jsonEquivalent(it.value(), *other))
                return false;
        }
        return true;
    }
    if (a.is_array() && b.is_array()) {
        if (a.size() != b.size())
            return false;
        // Unlike object members, array elements must match position by position.
        for (std::size_t i = 0; i < a.size(); ++i) {
            if (!jsonEquivalent(a[i], b[i]))
                return false;
        }
        return true;
    }
    // Left for strings, booleans, nulls and values of different kinds; the text "5" and the number
    // 5 are unequal.
    return a == b;
}

DeviceRegistration DeviceRegistration::fromBmsData(const BatteryInfo& info, const QString& communicationType,
                                                   const DynamicData& data)
{
    const VersionData& version = data.version;
    const BatteryPackInfo& pack = info.batteryPackInfo;
    // The two counts are the numbers of readings present in this data, so a differing number of
    // readings changes the snapshot but not the identity key.
    Json deviceInfo{
        {"communication", toStd(communicationType)},
        {"cellCount", data.cellVoltage().size()},
        {"temperatureSensorCount", data.temperature().size()},
        {"hardwareName", toStd(version.hardwareName)},
        {"softwareName", toStd(version.softwareName)},
        {"hasGps", version.hasGps},
        {"hasGprs", version.hasGprs},
        {"hasBatteryInfo", version.hasBatteryInfo},
        {"batteryManufacturer", toStd(info.manufacturer)},
        {"batteryModel", toStd(info.batteryModel)},
        {"batteryProductionTime", toStd(info.productionTime)},
        {"batteryProductionLotNumber", toStd(info.productionLotNumber)},
        {"batterySerial", toStd(info.batterySerial)},
        {"designVoltage", toStd(pack.designVoltage)},
        {"designMaxVoltage", toStd(pack.designMaxVoltage)},
        {"designMinVoltage", toStd(pack.designMinVoltage)},
        {"designDischargeCurrent", toStd(pack.designDischargeCurrent)},
        {"designChargeCurrent", toStd(pack.designChargeCurrent)},
        {"cellModel", toStd(pack.cellModel)},
        {"cellSeriesCount", toStd(pack.cellSeriesCount)},
        {"cellParallelCount", toStd(pack.cellParallelCount)},
        {"estimatedCycleCount", toStd(pack.estimatedCycleCount)},
        {"cellExpectedLifespan", toStd(pack.cellExpectedLifespan)},
        {"firstUseDate", toStd(pack.firstUseDate)},
    };
    // Serial and model are trimmed and upper-cased, so " ab12 " and "AB12" give one identity;
    // versions are only trimmed and stay case-sensitive. A serial of spaces alone becomes empty,
    // which isComplete then rejects.
    return DeviceRegistration(data.serial.trimmed().toUpper(), info.bmsModel.trimmed().toUpper(),
                              version.hardwareVersion.trimmed(), version.firmwareVersion.trimmed(),
                              std::move(deviceInfo));
}
