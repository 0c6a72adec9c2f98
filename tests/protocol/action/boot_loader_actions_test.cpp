/*
 * Tests the commands that replace firmware: entering the boot loader, erasing, writing, checking
 * and setting the OTA time-out. On the BMS link the order is boot request, wait for the restart,
 * handshake, erase by page, write in packs, check. Over Bluetooth the time-out command first arms
 * the module on the normal channel, then erase, write and check travel on a second channel to
 * another simulator, and repeated checks follow the progress. Both ways share one image builder
 * and one flashing routine, and both keep their state in the BMS simulator.
 */
#include "model/bms_model/protocol/action/protocol_flash_check.h"
#include "model/bms_model/protocol/action/protocol_flash_erase.h"
#include "model/bms_model/protocol/action/protocol_flash_write.h"
#include "model/bms_model/protocol/action/protocol_goto_boot.h"
#include "model/bms_model/protocol/action/protocol_ota_timeout.h"
#include "model/bms_model/protocol/reply_reader.h"
#include "protocol/action/action_fixture.h"
#include "tools/crc.h"

namespace {

using E = CrcAndWriteStateEnum;

class BootLoaderActions : public ActionFixture {
protected:
    // bleTransport is built on the same sim as the fixture's own transport, so lastPayload() and
    // sim.requests() also show what it sends on the normal channel.
    BootLoaderActions() : bleTransport(sim)
    {
        // The handlers need both simulators: module receives the OTA frames, while the flash and
        // the erase list that they change are in sim.state().bleModule.
        installOtaModuleHandlers(module, sim);
        bleTransport.attachOtaModule(module);
    }

    // Puts the simulator straight into the boot loader, for tests that are not about the way in.
    // The silence is set to zero so that they need not move the clock.
    void enterBootLoader()
    {
        sim.state().bootLoader.active = true;
        sim.state().bootLoader.restartSilenceMs = 0;
    }

    // Builds an image with a matching header. The end address is exclusive: 64 bytes from
    // 0x08004000 end at 0x08004040.
    static DownloadData image(std::size_t length, std::uint32_t start = 0x08004000)
    {
        DownloadData d;
        d.hardwareVersion = 0x0102;
        d.firmwareVersion = 0x0407;
        d.startAddress = start;
        d.dataLength = static_cast<std::uint32_t>(length);
        d.endAddress = start + d.dataLength;
        Bytes bytes(length);
        // The byte values step by 7 modulo 256 and repeat only after 256 bytes, so two
        // neighbouring 128-byte packs differ and a swapped or repeated pack shows up in the
        // comparison.
        for (std::size_t i = 0; i < length; ++i)
            bytes[i] = static_cast<std::uint8_t>(i * 7 + 1);
        d.data = std::move(bytes);
        // Computed from d.data, because bytes has been moved from by now.
        d.crc32 = CRC::crc32(d.data);
        // flashImage() takes its steps from these two sizes: one erase per 1024 bytes on the BMS
        // link, and one write per 128 bytes on both links.
        d.pageSize = 1024;
        d.packSize = 128;
        d.mcuType = 2;
        return d;
    }

    // Packs a write argument as address, count, then one element per data byte. There is no bounds
    // check, so offset + count must not pass the end of the data.
    static std::vector<qint64> writeArg(const DownloadData& d, std::size_t offset, std::size_t count)
    {
        std::vector<qint64> arg{qint64(d.startAddress + offset), qint64(count)};
        for (std::size_t i = 0; i < count; ++i)
            arg.push_back(d.data[offset + i]);
        return arg;
    }

    // Erases and writes the image the way the installation task does.
    QCoro::Task<bool> flashImage(BaseCommunication& t, const DownloadData& d, bool erase = true)
    {
        // The actions live in the coroutine frame and so survive its suspensions. The transport
        // and the image are held by reference, so the caller must keep them alive until the task
        // has finished.
        ProtocolFlashErase eraser(t);
        ProtocolFlashWrite writer(t);
        // With an OTA channel the step is the whole image, which gives a single erase at the start
        // address. Otherwise it is a page: 2500 bytes are erased at offsets 0, 1024 and 2048.
        const std::size_t eraseStep = t.hasOtaChannel() ? d.data.size() : std::size_t(d.pageSize);
        for (std::size_t offset = 0; erase && offset < d.data.size(); offset += eraseStep) {
            if (!co_await eraser.bmsCommunicationOnce(qint64(d.startAddress + offset)))
                co_return false;
        }
        for (std::size_t offset = 0; offset < d.data.size(); offset += d.packSize) {
            // The last pack may be shorter. Of 2500 bytes, 19 packs of 128 cover 2432, and the
            // twentieth carries the remaining 68.
            const std::size_t chunk = std::min<std::size_t>(d.packSize, d.data.size() - offset);
            std::vector<qint64> arg = writeArg(d, offset, chunk);
            if (!co_await writer.bmsCommunicationOnce(std::move(arg)))
                co_return false;
        }
        co_return true;
    }

    BmsSimulator module; // the Bluetooth module's firmware-transfer channel
    // Declared after module and therefore destroyed before it, so the transport does not outlive
    // the simulator attached to it.
    SimLoopbackCommunication bleTransport;
};

TEST_F(BootLoaderActions, FailureValuesOfTheContract)
{
    enterBootLoader();
    // Sets the check's reply, since this test does not write the image d to the flash. The bytes
    // 3, 1, 0 are the CRC success listed in CheckStates.
    sim.state().bootLoader.check.replies = {{3, 1, 0}};
    const DownloadData d = image(16);
    checkContract({
        {"boot", 0x01, [](BaseCommunication& t) -> QCoro::Task<bool> {
             ProtocolGotoBoot a(t);
             const auto r = co_await a.bmsCommunicationOnce(2);
             // The result can be true, false or empty; comparing with true makes a wrong echo and
             // a missing reply both count as failures.
             co_return r == true;
         }},
        {"erase", 0x03, [](BaseCommunication& t) -> QCoro::Task<bool> {
             ProtocolFlashErase a(t);
             co_return co_await a.bmsCommunicationOnce(0x08000000);
         }},
        {"write", 0x04, [](BaseCommunication& t) -> QCoro::Task<bool> {
             ProtocolFlashWrite a(t);
             std::vector<qint64> arg(4); // (no braced list inside a co_await: g++ 12)
             arg = {0x08000000, 2, 1, 2};
             co_return co_await a.bmsCommunicationOnce(std::move(arg));
         }},
        {"check", 0x06, [d](BaseCommunication& t) -> QCoro::Task<bool> {
             ProtocolFlashCheck a(t);
             const auto r = co_await a.bmsCommunicationOnce(d);
             co_return r.has_value();
         }},
    });
    // The time-out goes to the application firmware, not to the boot loader.
    sim.state().bootLoader.active = false;
    checkContract({
        {"OTA time-out", 0x09, [](BaseCommunication& t) -> QCoro::Task<bool> {
             ProtocolOtaTimeout a(t);
             co_return co_await a.bmsCommunicationOnce(3);
         }},
    });
}

// Three outcomes are kept apart: true for a matching or absent echo, false for another MCU type,
// and no value when nothing was sent or no acceptable reply came.
TEST_F(BootLoaderActions, GotoBootEntersTheBootLoaderAndChecksTheEcho)
{
    ProtocolGotoBoot boot(transport);
    EXPECT_EQ(run(boot.bmsCommunicationOnce()), std::nullopt);
    EXPECT_TRUE(sim.requests().empty());

    EXPECT_EQ(run(boot.bmsCommunicationOnce(2)), true);
    EXPECT_EQ(lastPayload(), Bytes{2});
    EXPECT_TRUE(sim.state().bootLoader.active);
    EXPECT_TRUE(sim.isSilent()) << "restarting into the boot loader";
    // The first request makes the BMS restart and fall silent. Once the clock has passed that time
    // the same request is answered by the boot loader itself.
    vc.clock.advance(Millis(sim.state().bootLoader.restartSilenceMs));
    EXPECT_EQ(run(boot.bmsCommunicationOnce(2)), true) << "the boot loader's handshake";

    sim.state().bootLoader.mcuType = 3;
    EXPECT_EQ(run(boot.bmsCommunicationOnce(2)), false) << "another MCU type echoed";
    sim.faultsFor(0x01).truncateDataTo = 0;
    EXPECT_EQ(run(boot.bmsCommunicationOnce(2)), true) << "a reply without payload";
    // Removes the truncation first, so that the next case fails because of its reply code alone.
    sim.clearFaults();
    sim.faultsFor(0x01).wrongCode = 0x01;
    EXPECT_EQ(run(boot.bmsCommunicationOnce(2)), std::nullopt) << "the request's own code";
}

TEST_F(BootLoaderActions, EraseChecksTheEchoedAddress)
{
    enterBootLoader();
    ProtocolFlashErase erase(transport);
    EXPECT_FALSE(run(erase.bmsCommunicationOnce()));
    EXPECT_TRUE(sim.requests().empty());

    EXPECT_TRUE(run(erase.bmsCommunicationOnce(0x08004000)));
    // The address travels as four bytes, most significant first.
    EXPECT_EQ(lastPayload(), (Bytes{0x08, 0x00, 0x40, 0x00}));
    EXPECT_EQ(sim.state().bootLoader.erasedAddresses, std::vector<std::uint32_t>{0x08004000});
    // The simulator now answers with the request's own code. Erase accepts this as well as 0x13,
    // whereas the boot request refuses its own code.
    sim.state().bootLoader.eraseReplyCode = 0x03;
    EXPECT_TRUE(run(erase.bmsCommunicationOnce(0x08004400)));

    answer(0x03, {}, 0x13);
    EXPECT_TRUE(run(erase.bmsCommunicationOnce(0x08000000))) << "0x13 without payload";
    answer(0x03, {0x08, 0x00, 0x40, 0x00}, 0x13);
    EXPECT_FALSE(run(erase.bmsCommunicationOnce(0x08000000))) << "another address echoed";
    // An echo may be absent or complete; two of the four address bytes are neither, and that
    // throws where a wrong address gives false.
    answer(0x03, {0x08, 0x00}, 0x13);
    EXPECT_THROW(run(erase.bmsCommunicationOnce(0x08000000)), ShortReplyError);
}

TEST_F(BootLoaderActions, WritePayloadDependsOnTheTransport)
{
    enterBootLoader();
    const DownloadData d = image(128);
    ProtocolFlashWrite write(transport);
    EXPECT_TRUE(run(write.bmsCommunicationOnce(writeArg(d, 0, 128))));
    // Four address bytes and 128 data bytes; the count from the argument is not sent on this link.
    ASSERT_EQ(lastPayload().size(), 132u);
    EXPECT_EQ(Bytes(lastPayload().begin(), lastPayload().begin() + 4), (Bytes{0x08, 0x00, 0x40, 0x00}));
    EXPECT_EQ(Bytes(lastPayload().begin() + 4, lastPayload().end()), d.data);

    // Arms the module by setting its state, in place of the time-out command that
    // BluetoothModuleUpdate sends.
    sim.state().bleModule.otaTimeout = 1; // armed
    const std::size_t normalRequests = sim.requests().size();
    ProtocolFlashWrite bleWrite(bleTransport);
    EXPECT_TRUE(run(bleWrite.bmsCommunicationOnce(writeArg(d, 0, 128))));
    ASSERT_EQ(module.requests().size(), 1u);
    const Bytes& ble = module.requests().back().payload;
    // Over Bluetooth two length bytes come first: 2 + 4 + 128 = 134. The length 0x0080 counts the
    // 128 data bytes and leaves out the address.
    ASSERT_EQ(ble.size(), 134u);
    EXPECT_EQ(Bytes(ble.begin(), ble.begin() + 6), (Bytes{0x00, 0x80, 0x08, 0x00, 0x40, 0x00}));
    EXPECT_EQ(sim.requests().size(), normalRequests) << "not on the normal channel";

    sim.clearLog();
    EXPECT_FALSE(run(write.bmsCommunicationOnce(std::vector<qint64>{0x08004000, 0})));
    EXPECT_FALSE(run(write.bmsCommunicationOnce()));
    EXPECT_TRUE(sim.requests().empty());

    // Data elements are cut to their low eight bits: 257 is sent as 1 and -2 as 0xFE.
    EXPECT_TRUE(run(write.bmsCommunicationOnce(std::vector<qint64>{0x100, 2, 256 + 1, -2})));
    EXPECT_EQ(lastPayload(), (Bytes{0, 0, 1, 0, 1, 0xFE}));

    answer(0x04, {0x00, 0x00, 0x01, 0x01}, 0x14);
    EXPECT_FALSE(run(write.bmsCommunicationOnce(std::vector<qint64>{0x100, 1, 1}))) << "another address echoed";
    answer(0x04, {}, 0x14);
    EXPECT_TRUE(run(write.bmsCommunicationOnce(std::vector<qint64>{0x100, 1, 1})));
    answer(0x04, {0x00, 0x00, 0x01}, 0x14);
    EXPECT_THROW(run(write.bmsCommunicationOnce(std::vector<qint64>{0x100, 1, 1})), ShortReplyError);
}

// Feeds the decoder one reply per state and compares both the state and the progress number.
TEST_F(BootLoaderActions, CheckStates)
{
    struct Case {
        const char* reply;
        CrcAndWriteState expected;
    };
    // In a reply of three bytes or more, a non-zero first byte gives the CRC state. If it is zero,
    // the second byte gives the write state and, while writing runs, the third gives the progress:
    // 0x37 is 55, and 0xFF stays 255 without a cap. A reply of one byte is a bare verdict, 0 for
    // success and 1 for failure, with progress 100.
    const std::vector<Case> cases = {
        {"01 01 00", {E::crcWaiting, 0}},   {"02 01 00", {E::crcRunning, 0}},  {"03 01 00", {E::crcSuccess, 0}},
        {"04 01 00", {E::crcFailure, 0}},   {"09 01 00", {E::crcTimeout, 0}},  {"00 02 37", {E::writeRunning, 55}},
        {"00 03 00", {E::writeSuccess, 100}}, {"00 04 00", {E::writeFailure, 0}}, {"00 07 00", {E::writeTimeout, 0}},
        {"01", {E::crcFailure, 100}},       {"00", {E::crcSuccess, 100}},      {"00 02 FF 00 01", {E::writeRunning, 255}},
    };
    enterBootLoader();
    const DownloadData d = image(64);
    ProtocolFlashCheck check(transport);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reply);
        answer(0x06, fromHex(QString::fromLatin1(c.reply)), 0x16);
        EXPECT_EQ(run(check.bmsCommunicationOnce(d)), c.expected);
    }
    // The request is six 32-bit words, most significant byte first: hardware version, firmware
    // version, start, exclusive end, length and CRC, 24 bytes in all.
    Bytes words;
    for (std::uint32_t w : {0x0102u, 0x0407u, 0x08004000u, 0x08004040u, 64u, d.crc32})
        appendU32be(words, w);
    EXPECT_EQ(lastPayload(), words);

    // Two bytes fit neither the one-byte nor the three-byte form. An empty reply throws too,
    // although erase and write take one as success.
    answer(0x06, {0x03, 0x01}, 0x16);
    EXPECT_THROW(run(check.bmsCommunicationOnce(d)), ShortReplyError);
    answer(0x06, {}, 0x16);
    EXPECT_THROW(run(check.bmsCommunicationOnce(d)), ShortReplyError);

    sim.clearLog();
    EXPECT_EQ(run(check.bmsCommunicationOnce()), std::nullopt);
    EXPECT_TRUE(sim.requests().empty());
    EXPECT_EQ(crcAndWriteStateEnumText(E::writeRunning), QStringLiteral("CrcAndWriteStateEnum.writeRunning"));
    EXPECT_EQ(crcAndWriteStateEnumText(E::timeOut), QStringLiteral("CrcAndWriteStateEnum.timeOut"));
}

TEST_F(BootLoaderActions, InstallationOverTheBmsLink)
{
    // 2500 is a multiple of neither the page nor the pack size, so both loops end on a partial
    // step: three erases 0x400 apart and 20 writes.
    const DownloadData d = image(2500);
    ProtocolGotoBoot boot(transport);
    ASSERT_EQ(run(boot.bmsCommunicationOnce(d.mcuType)), true);
    vc.clock.advance(Millis(sim.state().bootLoader.restartSilenceMs));
    ASSERT_EQ(run(boot.bmsCommunicationOnce(d.mcuType)), true);

    ASSERT_TRUE(run(flashImage(transport, d)));
    EXPECT_EQ(sim.state().bootLoader.erasedAddresses, (std::vector<std::uint32_t>{0x08004000, 0x08004400, 0x08004800}));
    EXPECT_EQ(sim.state().bootLoader.writeCount, 20);
    EXPECT_EQ(sim.state().bootLoader.flash.read(d.startAddress, d.dataLength), d.data);

    ProtocolFlashCheck check(transport);
    // A passed check does more than report: it ends the boot loader and gives the BMS the firmware
    // version held in the image.
    EXPECT_EQ(run(check.bmsCommunicationOnce(d)), (CrcAndWriteState{E::crcSuccess, 0}));
    EXPECT_FALSE(sim.state().bootLoader.active) << "the new firmware starts";
    EXPECT_EQ(sim.state().version.firmwareVersion, 0x0407);
}

TEST_F(BootLoaderActions, ImageWrittenWithoutEraseFailsTheCheck)
{
    enterBootLoader();
    const DownloadData d = image(300);
    // The writes are acknowledged even without an erase, so just the check can tell that the flash
    // does not hold the image.
    ASSERT_TRUE(run(flashImage(transport, d, false)));
    ProtocolFlashCheck check(transport);
    EXPECT_EQ(run(check.bmsCommunicationOnce(d)), (CrcAndWriteState{E::crcFailure, 0}));
    // After a failed check the BMS stays in the boot loader and does not start the firmware.
    EXPECT_TRUE(sim.state().bootLoader.active);
}

TEST_F(BootLoaderActions, BluetoothModuleUpdate)
{
    const DownloadData d = image(1000);
    ProtocolFlashErase erase(bleTransport);
    EXPECT_FALSE(run(erase.bmsCommunicationOnce(d.startAddress))) << "the module is not armed yet";

    ProtocolOtaTimeout timeout(bleTransport);
    // Integer division gives 1000 / 512 = 1, sent as 00 01. The command goes to the BMS, which is
    // why lastPayload() sees it, and it arms the module for the steps below.
    EXPECT_TRUE(run(timeout.bmsCommunicationOnce(qint64(d.data.size() / 512))));
    EXPECT_EQ(lastPayload(), (Bytes{0x00, 0x01})) << "on the normal channel";
    EXPECT_EQ(sim.state().bleModule.otaTimeout, 1);

    ASSERT_TRUE(run(flashImage(bleTransport, d)));
    // One erase covers the whole image on this channel, where the BMS link would need one for each
    // page.
    EXPECT_EQ(sim.state().bleModule.erasedAddresses, std::vector<std::uint32_t>{d.startAddress});
    EXPECT_EQ(sim.state().bleModule.flash.read(d.startAddress, d.dataLength), d.data);

    ProtocolFlashCheck check(bleTransport);
    std::vector<CrcAndWriteState> seen;
    // Each check request gets the next stage: three for the CRC, then three while the module
    // programs the BMS. A caller therefore has to repeat the request until a final state comes.
    for (int i = 0; i < 6; ++i)
        seen.push_back(*run(check.bmsCommunicationOnce(d)));
    // The 24 bytes of the check follow a two-byte length; here 0x0018 counts everything after
    // itself.
    EXPECT_EQ(module.requests().back().payload.size(), 26u);
    EXPECT_EQ(Bytes(module.requests().back().payload.begin(), module.requests().back().payload.begin() + 2), (Bytes{0x00, 0x18}));
    EXPECT_EQ(seen, (std::vector<CrcAndWriteState>{{E::crcWaiting, 0}, {E::crcRunning, 0}, {E::crcSuccess, 0},
                                                   {E::writeRunning, 30}, {E::writeRunning, 70}, {E::writeSuccess, 100}}));
    EXPECT_EQ(sim.state().version.firmwareVersion, 0x0407) << "the module programmed the BMS";

    // A corrupted staging image stops at the CRC check.
    EXPECT_TRUE(run(timeout.bmsCommunicationOnce(1)));
    DownloadData corrupt = d;
    // Flipping one bit of the expected CRC is enough: the staged bytes are those of d, but they no
    // longer match the value sent with the check.
    corrupt.crc32 ^= 1;
    ASSERT_TRUE(run(flashImage(bleTransport, d)));
    // The first two answers are the waiting and running stages seen above; the third carries the
    // verdict.
    run(check.bmsCommunicationOnce(corrupt));
    run(check.bmsCommunicationOnce(corrupt));
    EXPECT_EQ(run(check.bmsCommunicationOnce(corrupt)), (CrcAndWriteState{E::crcFailure, 0}));
}

TEST_F(BootLoaderActions, OtaTimeoutPayload)
{
    ProtocolOtaTimeout timeout(transport);
    EXPECT_FALSE(run(timeout.bmsCommunicationOnce()));
    EXPECT_TRUE(sim.requests().empty());
    EXPECT_TRUE(run(timeout.bmsCommunicationOnce(70000)));
    // 70000 - 65536 = 4464, which is 0x1170; a large time-out wraps round and is not refused.
    EXPECT_EQ(lastPayload(), (Bytes{0x11, 0x70})) << "modulo 65536";
}

} // namespace
