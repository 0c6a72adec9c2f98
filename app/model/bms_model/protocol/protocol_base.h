#pragma once
// One request and one reply of the BMS serial frame protocol, whatever transport carries
// it: ":" 03 06, code, length (BE), payload, checksum (BE), CR LF; replies ":" 06 03 ...
#include <cstdint>
#include <optional>
#include <variant>

#include <qcoro/qcorotask.h>

#include "core/bytes.h"

class BaseCommunication;

// Outcome of the two commands that restart the BMS (reset, factory reset).
enum class BmsRestartCommandResult { sendFailed, acknowledged, unacknowledged };

class ProtocolBase {
public:
    static constexpr int kReceivePolls = 10;
    static constexpr int kPollIntervalMs = 100;

    ProtocolBase(BaseCommunication& communication, std::uint8_t commandCode)
        : _communication(communication), _commandCode(commandCode)
    {
    }
    virtual ~ProtocolBase() = default;

    BaseCommunication& communication() const { return _communication; }
    std::uint8_t commandCode() const { return _commandCode; }

    // Builds the request frame around payload and hands it to the transport.
    QCoro::Task<bool> send(Bytes payload, bool isOta = false);
    // Waits for the reply (10 polls of 100 ms) and returns its body (code, length, data),
    // or an empty list when no valid frame arrived. Never throws for bad replies.
    QCoro::Task<Bytes> receiveData(bool isOta = false);

    static Bytes buildRequestFrame(std::uint8_t commandCode, const Bytes& payload);

    // One search of received bytes. found: the reply body; incomplete: a candidate frame
    // whose end has not arrived yet stopped the search.
    struct Search {
        std::optional<Bytes> body;
        bool incomplete = false;
    };
    static Search findReplyFrame(const Bytes& bytes);

private:
    BaseCommunication& _communication;
    std::uint8_t _commandCode;
};

// The data part of a reply body when it has the expected code and exactly its declared
// length (at most 512); none otherwise.
std::optional<Bytes> protocolResponsePayload(const Bytes& body, std::uint8_t expectedCode);

// The argument type of actions that take none.
using NoArg = std::monostate;

// One BMS command. Result is the decoded value type (an optional for reads, bool for
// writes, BmsRestartCommandResult for restarts); Arg the argument type.
template<typename Result, typename Arg = NoArg>
class ProtocolAction : public ProtocolBase {
public:
    using ResultType = Result;
    using ArgType = Arg;
    using ProtocolBase::ProtocolBase;

    // Exactly one request and reply. A missing or invalid arg returns the failure value
    // without sending anything.
    virtual QCoro::Task<Result> bmsCommunicationOnce(std::optional<Arg> arg = std::nullopt) = 0;
};
