#pragma once
// The structures and entry points of the GC CAN adapter's vendor library, as the
// transport uses them. Little-endian, natural alignment; the sizes and offsets are fixed.
#include <cstddef>
#include <cstdint>

#if defined(_WIN32) && !defined(_WIN64)
#define GC_CAN_CALL __stdcall
#else
#define GC_CAN_CALL
#endif

// Channel set-up passed to InitCAN (16 bytes).
struct INIT_CONFIG {
    std::uint32_t accCode;  // acceptance code
    std::uint32_t accMask;  // acceptance mask; all ones accept every identifier
    std::uint32_t reserved;
    std::uint8_t filter;
    std::uint8_t timing0;   // bus timing register 0
    std::uint8_t timing1;   // bus timing register 1
    std::uint8_t mode;      // 0 normal
};

// One CAN frame as Transmit and Receive pass it (24 bytes).
struct CAN_OBJ {
    std::uint32_t id;
    std::uint32_t timeStamp;
    std::uint8_t timeFlag;
    std::uint8_t sendType;
    std::uint8_t remoteFlag;
    std::uint8_t externFlag; // 1: extended (29-bit) identifier
    std::uint8_t dataLen;    // 0 to 8
    std::uint8_t data[8];
    std::uint8_t reserved[3];
};

static_assert(sizeof(INIT_CONFIG) == 16);
static_assert(offsetof(INIT_CONFIG, filter) == 12 && offsetof(INIT_CONFIG, timing0) == 13
              && offsetof(INIT_CONFIG, timing1) == 14 && offsetof(INIT_CONFIG, mode) == 15);
static_assert(sizeof(CAN_OBJ) == 24);
static_assert(offsetof(CAN_OBJ, timeStamp) == 4 && offsetof(CAN_OBJ, timeFlag) == 8
              && offsetof(CAN_OBJ, externFlag) == 11 && offsetof(CAN_OBJ, dataLen) == 12
              && offsetof(CAN_OBJ, data) == 13 && offsetof(CAN_OBJ, reserved) == 21);

namespace gc_can {
constexpr std::uint32_t kDeviceType = 4;
constexpr std::uint32_t kDeviceIndex = 0;
constexpr std::uint32_t kReceiveCapacity = 10;
constexpr std::int32_t kReceiveWaitMs = 10;

using OpenDeviceFn = std::uint32_t(GC_CAN_CALL*)(std::uint32_t deviceType, std::uint32_t deviceIndex, std::uint32_t reserved);
using CloseDeviceFn = std::uint32_t(GC_CAN_CALL*)(std::uint32_t deviceType, std::uint32_t deviceIndex);
using InitCanFn = std::uint32_t(GC_CAN_CALL*)(std::uint32_t deviceType, std::uint32_t deviceIndex, std::uint32_t channel,
                                              INIT_CONFIG* config);
using StartCanFn = std::uint32_t(GC_CAN_CALL*)(std::uint32_t deviceType, std::uint32_t deviceIndex, std::uint32_t channel);
using TransmitFn = std::uint32_t(GC_CAN_CALL*)(std::uint32_t deviceType, std::uint32_t deviceIndex, std::uint32_t channel,
                                               CAN_OBJ* frames, std::uint32_t count);
using ReceiveFn = std::uint32_t(GC_CAN_CALL*)(std::uint32_t deviceType, std::uint32_t deviceIndex, std::uint32_t channel,
                                              CAN_OBJ* frames, std::uint32_t capacity, std::int32_t waitMs);
} // namespace gc_can
