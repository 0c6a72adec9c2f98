#pragma once
// Where a battery-information write is with one field.
enum class BatteryInfoWritePhase { writing, verifying };
