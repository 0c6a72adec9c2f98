#pragma once
// The three sections of the battery information page, in their order.
enum class BatteryInfoSection { deviceAndIdentity, usageAndHealth, packSpecifications };
