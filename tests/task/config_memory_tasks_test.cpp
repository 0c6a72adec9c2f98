/*
 * Runs the RAM read and write tasks against the simulated BMS and checks the requests that reach
 * it, the memory they leave behind and the outcome. A transfer is cut into chunks of at most 64
 * bytes with a progress update for each; a write then saves (0x71) and restarts (0x72), and a
 * failure or cancel on the way keeps the later steps from being sent. The simulator's log, faults
 * and memory last for a whole test, so loops clear the log before each case. After a restart the
 * BMS stays silent until the clock has moved on by restartSilenceMs.
 */
#include <gtest/gtest.h>

#include <QLoggingCategory>

#include "model/bms_model/task/task_ram_read.h"
#include "model/bms_model/task/task_ram_write.h"
#include "task/task_test_support.h"

namespace {

// One RAM request as the simulator received it. The defaulted comparison lets a test match a whole
// list at once, order included.
struct RamCommand {
    int code;
    std::uint32_t start;
    std::uint32_t length;
    bool operator==(const RamCommand&) const = default;
};
// GoogleTest picks this up by its name to print mismatches: {0x10, 0x100, 64} reads 10@100+64,
// with code and address in hex and the length in decimal.
void PrintTo(const RamCommand& c, std::ostream* os) { *os << std::hex << c.code << "@" << c.start << "+" << std::dec << c.length; }

// Byte i is (i * 13 + seed) modulo 256: seed 5 gives 5, 18, 31, and at i = 20 the sum 265 wraps to
// 9. Bytes 64 places apart differ, so a chunk put in the place of its neighbour shows up in a
// comparison. The length must not be negative, because it is cast to an unsigned size.
std::vector<qint64> pattern(qint64 length, int seed)
{
    std::vector<qint64> bytes(static_cast<std::size_t>(length));
    for (qint64 i = 0; i < length; ++i)
        bytes[std::size_t(i)] = (i * 13 + seed) & 0xFF;
    return bytes;
}

// Warnings written while it lives.
class WarningCapture {
public:
    // Replaces the handler of the whole process and starts with an empty list. Messages are not
    // passed on to the previous handler, and those below or above warning level are dropped.
    // Instances share the list, so creating a second one empties what the first has caught.
    WarningCapture() { _previous = qInstallMessageHandler(&WarningCapture::handle); captured().clear(); }
    ~WarningCapture() { qInstallMessageHandler(_previous); }
    // Static, since the handler is a plain function pointer and has no object to store into.
    static QStringList& captured()
    {
        static QStringList lines;
        return lines;
    }

private:
    static void handle(QtMsgType type, const QMessageLogContext&, const QString& text)
    {
        if (type == QtWarningMsg)
            captured() << text;
    }
    QtMessageHandler _previous = nullptr;
};

class ConfigMemoryTask : public TaskFixture {
protected:
    // The RAM reads and writes the BMS received, with their address and length.
    std::vector<RamCommand> ramCommands() const
    {
        std::vector<RamCommand> commands;
        // Read (0x10) and write (0x12) requests begin with a 16-bit address and a 16-bit length,
        // high byte first: 02 F0 00 40 is address 0x2F0, length 64. The size check guards the four
        // index accesses.
        for (const auto& r : sim.requests())
            if ((r.code == 0x10 || r.code == 0x12) && r.payload.size() >= 4)
                commands.push_back({r.code, std::uint32_t(r.payload[0] << 8 | r.payload[1]),
                                    std::uint32_t(r.payload[2] << 8 | r.payload[3])});
        return commands;
    }
    bool sent(int code) const
    {
        const auto codes = requestCodes();
        return std::find(codes.begin(), codes.end(), code) != codes.end();
    }
};

} // namespace

TEST_F(ConfigMemoryTask, AReadIsCutIntoChunksOf64AndReportsItsFraction)
{
    std::vector<ConfigData> progress;
    // 130 bytes make chunks of 64, 64 and 2, at 0x100, 0x140 and 0x180.
    const auto outcome = runTask(std::make_unique<TaskRamRead>(transport, 0x100, 130), &progress);
    ASSERT_TRUE(outcome.succeeded()) << outcome.failure->toString().toStdString();
    EXPECT_EQ(ramCommands(), (std::vector<RamCommand>{{0x10, 0x100, 64}, {0x10, 0x140, 64}, {0x10, 0x180, 2}}));
    const Bytes& ram = sim.state().ram;
    EXPECT_EQ(outcome.result->data, Bytes(ram.begin() + 0x100, ram.begin() + 0x100 + 130));
    EXPECT_EQ(outcome.result->progress, 1.0);
    EXPECT_EQ(outcome.result->status, TransferStatus::success);
    ASSERT_EQ(progress.size(), 3u);
    EXPECT_DOUBLE_EQ(progress[0].progress, 64.0 / 130);
    EXPECT_DOUBLE_EQ(progress[1].progress, 128.0 / 130);
    EXPECT_DOUBLE_EQ(progress[2].progress, 1.0);
    // Updates carry the fraction alone. Even the last one, at 1.0, is still inProgress; the data
    // and the success status come with the outcome.
    for (const auto& p : progress) {
        EXPECT_TRUE(p.data.empty());
        EXPECT_EQ(p.status, TransferStatus::inProgress);
    }
}

TEST_F(ConfigMemoryTask, RangesOutsideTheBlockAreRefusedBeforeAnythingIsSent)
{
    struct Case {
        qint64 start;
        qint64 length;
        qint64 given; // bytes handed to the write
        bool readValid;
        bool writeValid;
    };
    // The start must lie within 0 to 65535 and the end may not pass 65536: 65535+1 just fits,
    // 65535+2 does not, and 65536+0 is refused for its start although it covers no byte. In the
    // last case the range is good, so the read passes, but the write gets 3 bytes for a length of
    // 4.
    const std::vector<Case> cases = {
        {65535, 1, 1, true, true},      {0, 0, 0, true, true},          {65535, 2, 2, false, false},
        {-1, 1, 1, false, false},       {0, -1, 0, false, false},       {65536, 0, 0, false, false},
        {0, 65537, 65537, false, false}, {0x10, 4, 3, true, false}, // fewer bytes than the length
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.start << "+" << c.length << " given " << c.given);
        sim.clearLog();
        const auto read = runTask(std::make_unique<TaskRamRead>(transport, c.start, c.length));
        EXPECT_EQ(read.succeeded(), c.readValid);
        if (!c.readValid) {
            EXPECT_EQ(read.failure->code(), "ramRead.range");
            EXPECT_EQ(read.failure->message(), "Invalid RAM transfer range or chunk size");
            EXPECT_TRUE(sim.requests().empty());
        }
        // A valid read has left requests in the log, which would spoil the check that a refused
        // write sends nothing.
        sim.clearLog();
        const auto write = runTask(std::make_unique<TaskRamWrite>(transport, pattern(c.given, 1), c.start, c.length));
        if (c.writeValid) {
            EXPECT_TRUE(write.succeeded()) << write.failure->toString().toStdString();
            // The successful write has restarted the BMS. Without this wait, the read of the next
            // case would fall into its silence.
            vc.clock.advance(Millis(sim.state().restartSilenceMs));
        } else {
            ASSERT_TRUE(write.isFailed());
            EXPECT_EQ(write.failure->code(), "ramWrite.range");
            EXPECT_EQ(write.failure->message(), "Invalid RAM transfer range, data length or chunk size");
            EXPECT_TRUE(sim.requests().empty());
        }
    }
}

TEST_F(ConfigMemoryTask, AWriteOfNothingStillSavesAndRestarts)
{
    // With length 0 there is no chunk to send and no fraction to work out (0 / 0), yet the result
    // has to report 1.0.
    const auto outcome = runTask(std::make_unique<TaskRamWrite>(transport, std::vector<qint64>{}, 0x100, 0));
    ASSERT_TRUE(outcome.succeeded()) << outcome.failure->toString().toStdString();
    EXPECT_EQ(requestCodes(), (std::vector<int>{0x71, 0x72}));
    EXPECT_EQ(outcome.result->progress, 1.0);
    EXPECT_EQ(outcome.result->status, TransferStatus::success);
    EXPECT_TRUE(outcome.result->data.empty());
}

TEST_F(ConfigMemoryTask, AWriteIsSavedRestartedAndReadBackEqual)
{
    const std::vector<qint64> image = pattern(200, 5);
    std::vector<ConfigData> progress;
    auto extra = image;
    extra.push_back(0x1FF); // beyond the length: ignored
    const auto written = runTask(std::make_unique<TaskRamWrite>(transport, extra, 0x2F0, 200), &progress);
    ASSERT_TRUE(written.succeeded()) << written.failure->toString().toStdString();
    // 200 bytes are 3 * 64 + 8, so the last chunk starts at 0x2F0 + 192 = 0x3B0.
    EXPECT_EQ(ramCommands(), (std::vector<RamCommand>{{0x12, 0x2F0, 64}, {0x12, 0x330, 64}, {0x12, 0x370, 64},
                                                      {0x12, 0x3B0, 8}}));
    EXPECT_EQ(requestCodes().back(), 0x72);
    ASSERT_EQ(progress.size(), 4u);
    EXPECT_DOUBLE_EQ(progress[3].progress, 1.0);
    EXPECT_EQ(sim.state().restartCount, 1u);
    // The extra value would have landed at 0x2F0 + 200 = 0x3B8, so that byte must still have its
    // default.
    EXPECT_EQ(sim.state().ram[0x2F0 + 200], SimBmsState::defaultRam()[0x2F0 + 200]) << "nothing past the length";

    // The read has to wait until the restart is over, since the BMS does not answer before that.
    vc.clock.advance(Millis(sim.state().restartSilenceMs));
    const auto read = runTask(std::make_unique<TaskRamRead>(transport, 0x2F0, 200));
    ASSERT_TRUE(read.succeeded());
    EXPECT_EQ(read.result->data, Bytes(image.begin(), image.end())) << "saved, so it survives the restart";
}

TEST_F(ConfigMemoryTask, FailuresStopAtTheStepThatFailed)
{
    struct Case {
        const char* name;
        std::function<void()> arrange;
        const char* code;
        const char* message;
        bool saveSent;
    };
    const std::vector<Case> cases = {
        {"a chunk unanswered", [this] { sim.faultsFor(0x12).silent = true; }, "ramWrite.transfer",
         "RAM write transfer failed", false},
        {"save unanswered", [this] { sim.faultsFor(0x71).silent = true; }, "ramWrite.save",
         "Failed to save RAM configuration", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Removes the fault of the case before. A 0x12 left silent would stop the second case
        // before it reached its save.
        sim.clearFaults();
        sim.clearLog();
        c.arrange();
        const auto outcome = runTask(std::make_unique<TaskRamWrite>(transport, pattern(100, 2), 0x40, 100));
        ASSERT_TRUE(outcome.isFailed());
        EXPECT_EQ(outcome.failure->code(), c.code);
        EXPECT_EQ(outcome.failure->message(), c.message);
        // In the second case the save did go out and lacks its confirmation, which is enough to
        // hold back the restart.
        EXPECT_EQ(sent(0x71), c.saveSent);
        EXPECT_FALSE(sent(0x72)) << "no restart after a failed write";
    }

    sim.clearFaults();
    sim.clearLog();
    sim.faultsFor(0x10).truncateDataTo = 10; // fewer bytes than asked
    // A reply of 10 bytes for 64 asked ends as a failed transfer, not as a shorter result.
    const auto read = runTask(std::make_unique<TaskRamRead>(transport, 0, 64));
    ASSERT_TRUE(read.isFailed());
    EXPECT_EQ(read.failure->code(), "ramRead.transfer");
    EXPECT_EQ(read.failure->message(), "RAM read transfer failed");
}

TEST_F(ConfigMemoryTask, ALinkLostOrACancelBetweenChunksStopsBeforeTheNextChunk)
{
    for (const bool cancel : {false, true}) {
        SCOPED_TRACE(cancel ? "cancel" : "link lost");
        sim.clearLog();
        // Both rounds share one simulator. The first leaves a chunk in its RAM and a link that
        // refuses frames, so both are put back here.
        sim.state() = SimBmsState{};
        transport.setAcceptsFrames(true);
        WarningCapture warnings;
        auto handle = scheduler.submit(QStringLiteral("config.download"),
                                       std::make_unique<TaskRamWrite>(transport, pattern(130, 9), 0x100, 130));
        auto sub = handle.updates().subscribe([&](const auto& update) {
            // Updates without data are changes of state. The first one with data belongs to the
            // first of three chunks (64, 64, 2), so the stop falls before the second.
            if (!update.data)
                return;
            if (cancel)
                handle.cancel();
            else
                transport.setAcceptsFrames(false);
        });
        run(scheduler.runNext());
        const auto& outcome = handle.outcome().value();
        EXPECT_EQ(ramCommands(), (std::vector<RamCommand>{{0x12, 0x100, 64}}));
        EXPECT_FALSE(sent(0x71));
        EXPECT_FALSE(sent(0x72));
        // The chunk already written stays in the working RAM, as nothing rolls it back. The saved
        // copy is unchanged because no save was sent.
        const Bytes& ram = sim.state().ram;
        const auto firstChunk = pattern(64, 9);
        EXPECT_EQ(Bytes(ram.begin() + 0x100, ram.begin() + 0x140), Bytes(firstChunk.begin(), firstChunk.end()));
        EXPECT_EQ(sim.state().savedRam, SimBmsState::defaultRam()) << "the stored configuration stays";
        if (cancel) {
            EXPECT_TRUE(outcome.isCancelled());
        } else {
            ASSERT_TRUE(outcome.isFailed()) << "never a success";
            EXPECT_EQ(outcome.failure->code(), "ramWrite.transfer");
            ASSERT_FALSE(WarningCapture::captured().isEmpty());
            // 0x0140 is where the write stopped: 0x0100 plus the 64 bytes that got through.
            EXPECT_TRUE(WarningCapture::captured().last().contains("0x0140: 64 of 130 bytes from 0x0100 written"))
                << WarningCapture::captured().last().toStdString();
        }
    }
}

TEST_F(ConfigMemoryTask, OperationRecords)
{
    TaskRamRead read(transport, 0x100, 2);
    EXPECT_EQ(read.getTaskParameters().dump(), R"({"start":256,"len":2,"maxManipulateLen":64})");
    // Filled by hand, because the record is built from the result passed in and needs no transfer.
    // Of these fields, progress does not appear in a read's record.
    ConfigData readResult;
    readResult.data = Bytes{0x0a, 0xff};
    readResult.progress = 1.0;
    readResult.status = TransferStatus::success;
    EXPECT_EQ(read.getTaskResult(&readResult).dump(),
              R"({"status":"TransferStatus.success","data":"[0x0a, 0xff]","errorInfo":""})");

    // The record shows the low byte of each value, so 256 becomes 0x00 and -1 becomes 0xff.
    // dataLength counts the four values handed over, while len is the three to be written.
    TaskRamWrite write(transport, std::vector<qint64>{10, 255, 256, -1}, 0x10, 3);
    EXPECT_EQ(write.getTaskParameters().dump(),
              R"({"start":16,"len":3,"maxManipulateLen":64,"dataLength":4,"data":"[0x0a, 0xff, 0x00, 0xff]"})");
    // A write's result has the progress but no data, which is already among its parameters.
    ConfigData writeResult;
    writeResult.progress = 1.0;
    writeResult.status = TransferStatus::success;
    EXPECT_EQ(write.getTaskResult(&writeResult).dump(),
              R"({"status":"TransferStatus.success","progress":1.0,"errorInfo":""})");
}
