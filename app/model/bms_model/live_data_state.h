#pragma once
// Whether the values the device model last published are live: polled from a BMS that
// answers, from an attached BMS that has stopped answering, or from one that is no longer
// attached (disconnected, or none attached since).
enum class LiveDataState { live, unanswered, detached };
