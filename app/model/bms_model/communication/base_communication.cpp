/*
 * Holds what the transports share: the device table, sent out as snapshots, and a count of
 * expected reconnects that may overlap.
 */
#include "model/bms_model/communication/base_communication.h"

BaseCommunication::BaseCommunication(QObject* parent) : QObject(parent)
{
    qRegisterMetaType<DeviceTableSnapshot>("DeviceTableSnapshot");
}

BaseCommunication::~BaseCommunication() = default;

QCoro::Task<bool> BaseCommunication::reconnectBms(CancelTest, Millis) { co_return false; }

void BaseCommunication::publishDeviceList() { Q_EMIT deviceTablePublished(_deviceTable.snapshot()); }

void BaseCommunication::setEntryState(const DeviceTable::Record& record, CommunicationState state)
{
    if (record)
        record->state = state;
    // Published even without a record, so listeners also see changes the caller made to the table
    // beforehand.
    publishDeviceList();
}

void BaseCommunication::raiseExpectedReconnect()
{
    ++_expectedReconnects;
    updateReconnectExpected();
}

void BaseCommunication::lowerExpectedReconnect()
{
    --_expectedReconnects;
    updateReconnectExpected();
}

void BaseCommunication::updateReconnectExpected()
{
    // Two overlapping actions take the count through 1, 2, 1, 0, yet listeners get one true and
    // one false.
    const bool expected = _expectedReconnects > 0;
    if (expected == _reconnectExpected)
        return;
    _reconnectExpected = expected;
    Q_EMIT reconnectExpectedChanged(expected);
}
