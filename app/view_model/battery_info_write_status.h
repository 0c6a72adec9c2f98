#pragma once
// Where the battery write station stands; parsing, queued, writing and verifying are busy.
enum class BatteryInfoWriteStatus { idle, parsing, ready, queued, writing, verifying, succeeded, failed };
