/*
 * Checks how a firmware package is read into a DownloadFileModel, from bytes in memory and from a
 * device whose size is passed separately. Packages come from the package writer, some with one
 * chosen fault, and the outcome is judged by the return value, by problem() and reason(), or by
 * the exception thrown. Deciphering takes its key from the current DeploymentSettings, so a key
 * has to be in place before a read. Several tests patch header bytes or stretch sparse files,
 * which ties a refusal to one step: header, size or CRC-32.
 */
#include <gtest/gtest.h>

#include <cstring>

#include <QBuffer>
#include <QDateTime>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include "core/chosen_file.h"
#include "firmware_package_writer.h"
#include "model/bms_model/download_data.h"
#include "model/bms_model/download_file_model.h"
#include "support/package_key.h"
#include "tools/crc.h"
#include "support/test_paths.h"

namespace {

// GoogleTest builds a new fixture for each test, so neither the key nor the model's fields carry
// over; within a test one model serves many reads.
class DownloadFileModelTest : public ::testing::Test {
protected:
    Bytes package(const FirmwarePackageLayout& layout, PackageFault fault = PackageFault::none)
    {
        return writeFirmwarePackage(layout, kTestPackageConstant, fault);
    }
    // The default of 4096 bytes is 256 whole blocks of 16, so padding adds nothing and the payload
    // is as long as the image.
    FirmwarePackageLayout layout(std::size_t length = 4096)
    {
        FirmwarePackageLayout s;
        s.image = sampleFirmwareImage(length);
        return s;
    }

    // Read as a file is: the header, then the payload, from a device.
    bool readAsFile(const Bytes& file)
    {
        QByteArray bytes = toQByteArray(file);
        // QBuffer keeps a pointer to the array instead of a copy, so bytes has to outlive device;
        // both live until the read returns.
        QBuffer device(&bytes);
        device.open(QIODevice::ReadOnly);
        return model.readDownloadFile(device, device.size());
    }

    // Members are built in this order and destroyed in reverse, so the key is in place for the
    // model's whole life.
    ScopedPackageKey key;
    DownloadFileModel model;
};

TEST_F(DownloadFileModelTest, ReadsEveryHeaderFieldAndDeciphersTheImage)
{
    FirmwarePackageLayout s = layout(5000); // not whole blocks: padded by the packaging tool
    s.hardwareType = QStringLiteral("  ZWB-16S\u00b7A ");
    s.formatVersion = 2;
    // The word is 0x400000FA: bit 30 makes the number below it count in thousands, which the plan
    // then shows as "250k".
    s.bootBaudRateWord = 0x40000000u | 250;
    s.mcuType = 7;
    ASSERT_TRUE(model.decodeDownloadFile(package(s))) << model.reason().toStdString();
    // 5000 bytes are 312.5 blocks of 16, so the padded image has 313 blocks, or 5008 bytes.
    // Length, CRC and data are all compared with this padded form.
    const Bytes image = paddedPackageImage(s.image);
    EXPECT_EQ(model.magic, "Vextrumoid");
    EXPECT_EQ(model.hardwareType, QStringLiteral("ZWB-16S\u00b7A"));
    EXPECT_EQ(model.hardwareVersion, 0x0102u);
    EXPECT_EQ(model.firmwareVersion, 0x0A05u);
    EXPECT_EQ(model.startAddress, 0x08004000u);
    // The end address is one past the last byte: 0x08004000 + 5008 gives 0x08005390.
    EXPECT_EQ(model.endAddress, 0x08004000u + image.size());
    EXPECT_EQ(model.dataLength, image.size());
    EXPECT_EQ(model.crc32, CRC::crc32(image));
    EXPECT_EQ(model.pageSize, 1024u);
    EXPECT_EQ(model.packSize, 256u);
    EXPECT_EQ(model.mcuType, 7u);
    EXPECT_EQ(model.extraText, "simulated release");
    EXPECT_EQ(model.data, image);
    // The model keeps the time as local text, so the expected text takes the same conversion and
    // the test holds in any time zone.
    EXPECT_EQ(model.buildTime,
              QDateTime::fromSecsSinceEpoch(s.buildTime, Qt::UTC).toLocalTime().toString("yyyy-MM-dd HH:mm:ss"));

    const DownloadData d = model.toDownloadData();
    EXPECT_EQ(d.data, image);
    EXPECT_TRUE(d.data.sharesBufferWith(model.data)) << "the image handed on is the model's, not a copy";
    EXPECT_EQ(d.bootBaudRate, "250k");
    EXPECT_EQ(d.firmwareVersion, 0x0A05);
    EXPECT_EQ(d.mcuType, 7);
    EXPECT_TRUE(d.planError().isEmpty());
}

TEST_F(DownloadFileModelTest, RefusesDamagedPackages)
{
    struct Case {
        PackageFault fault;
        bool throws; // unreadable rather than invalid
    };
    // Two faults throw: a package cut short and text that is not valid UTF-8. The others can be
    // read in full but break a rule, so the reader returns false.
    const Case cases[] = {
        {PackageFault::wrongMagic, false},       {PackageFault::lowerCaseMagic, false},
        {PackageFault::formatVersion3, false},   {PackageFault::badCrc, false},
        {PackageFault::cutShort, true},          {PackageFault::zeroPageSize, false},
        {PackageFault::zeroPackSize, false},     {PackageFault::dataLengthPastPayload, false},
        {PackageFault::startAfterEnd, false},    {PackageFault::imageBeyondEnd, false},
        {PackageFault::bootBaudBit31, false},    {PackageFault::invalidUtf8Text, true},
    };
    const Bytes valid = package(layout());
    const std::pair<const char*, std::function<bool(const Bytes&)>> readers[] = {
        {"from bytes", [this](const Bytes& file) { return model.decodeDownloadFile(file); }},
        {"from a file", [this](const Bytes& file) { return readAsFile(file); }},
    };
    // Both readers work on the fixture's one model, so whatever a refused package leaves behind
    // meets the valid read that follows it.
    for (const auto& [how, read] : readers) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(how) + " " + packageFaultName(c.fault).toStdString());
            const Bytes damaged = package(layout(), c.fault);
            if (c.throws)
                EXPECT_THROW(read(damaged), DownloadFileError);
            else
                EXPECT_FALSE(read(damaged));
            // A valid package read afterwards gives its own fields again.
            ASSERT_TRUE(read(valid));
            EXPECT_EQ(model.pageSize, 1024u);
            EXPECT_EQ(model.data, paddedPackageImage(layout().image));
        }
    }
}

// What cannot be a package of the file's size is refused on its header alone: nothing
// after it is read (here there is nothing after it, in a file that says it is 1 GiB).
TEST_F(DownloadFileModelTest, AFileIsRefusedOnItsHeaderBeforeTheRestIsRead)
{
    // The size is only claimed: the buffer holds the header alone, so a reader that went on to the
    // payload would run out of bytes instead of returning the expected problem.
    constexpr qint64 kFileSize = qint64(1) << 30;
    const struct {
        PackageFault fault;
        PackageProblem problem;
    } cases[] = {{PackageFault::wrongMagic, PackageProblem::notAPackage},
                 {PackageFault::formatVersion3, PackageProblem::unknownFormat},
                 {PackageFault::zeroPageSize, PackageProblem::inconsistentHeader},
                 {PackageFault::startAfterEnd, PackageProblem::inconsistentHeader}};
    for (const auto& c : cases) {
        SCOPED_TRACE(packageFaultName(c.fault).toStdString());
        QByteArray header = toQByteArray(package(layout(), c.fault)).left(DownloadFileModel::kHeaderSize);
        QBuffer device(&header);
        device.open(QIODevice::ReadOnly);
        EXPECT_FALSE(model.readDownloadFile(device, kFileSize));
        EXPECT_EQ(model.problem(), c.problem);
        // The position shows how much was consumed: the whole header and not one byte more.
        EXPECT_EQ(device.pos(), DownloadFileModel::kHeaderSize);
    }
    // A data length beyond what the file holds after its header.
    QByteArray header = toQByteArray(package(layout())).left(DownloadFileModel::kHeaderSize);
    QBuffer device(&header);
    device.open(QIODevice::ReadOnly);
    // The header states 4096 bytes of image while the size leaves room for 4000, so the two
    // disagree before any payload is needed.
    EXPECT_FALSE(model.readDownloadFile(device, DownloadFileModel::kHeaderSize + 4000));
    EXPECT_EQ(model.problem(), PackageProblem::inconsistentHeader);
    // A file that ends before its size is unreadable, not a package with a bad image.
    QByteArray cut = toQByteArray(package(layout())).left(1000);
    QBuffer cutDevice(&cut);
    cutDevice.open(QIODevice::ReadOnly);
    // This time the size agrees with the header's 4096 bytes, so the header passes and it is the
    // early end of the device that raises the exception.
    EXPECT_THROW(model.readDownloadFile(cutDevice, DownloadFileModel::kHeaderSize + 4096), ChosenFileError);
}

// A real header followed by more than its image (a block more, or a sparse gigabyte) is
// refused on the header, with the sizes named: nothing of the payload is read.
TEST_F(DownloadFileModelTest, AFileLongerThanItsImageIsRefusedBeforeItsPayloadIsRead)
{
    const Bytes valid = package(layout());
    const qint64 validSize = qint64(valid.size());
    QTemporaryDir dir;
    // With 16 extra bytes the reason names 4112 bytes after the header against an image of 4096.
    // The gigabyte case shows that the cost of refusing does not grow with the file.
    for (const qint64 extra : {qint64(16), qint64(1) << 30}) {
        SCOPED_TRACE(extra);
        const QString path = dir.filePath(QStringLiteral("long-%1.zwp").arg(extra));
        {
            // The inner scope closes the file, so everything written is on disk before it is
            // opened again for reading.
            QFile out(path);
            ASSERT_TRUE(out.open(QIODevice::WriteOnly));
            ASSERT_EQ(out.write(toQByteArray(valid)), validSize);
            ASSERT_TRUE(out.resize(validSize + extra)) << "sparse: only the header and the image take room";
        }
        const std::unique_ptr<QFile> file = ChosenFile::open(path, DownloadFileModel::kMaxFileBytes);
        EXPECT_FALSE(model.readDownloadFile(*file, file->size()));
        EXPECT_EQ(model.problem(), PackageProblem::inconsistentHeader);
        EXPECT_EQ(model.reason(), QStringLiteral("the file holds %1 bytes after its header, more than its image of %2 bytes")
                                      .arg(validSize + extra - DownloadFileModel::kHeaderSize)
                                      .arg(validSize - DownloadFileModel::kHeaderSize));
        EXPECT_EQ(file->pos(), DownloadFileModel::kHeaderSize) << "only the header was read";
    }
}

namespace {
// The process's resident size now and its peak since the last reset, in bytes.
qint64 residentKiB(const char* field)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    // A line such as "VmRSS:   12345 kB" loses its field name, is trimmed and split at the space,
    // which leaves 12345. The result is thus in KiB, and -1 means that the field was not found.
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith(field))
            return line.mid(qsizetype(std::strlen(field))).trimmed().split(' ').value(0).toLongLong();
    return -1;
}

void setBigEndian(QByteArray& bytes, int at, std::uint32_t value)
{
    // The shifts are 24, 16, 8 and 0, so the highest byte lands at the lowest offset: 0xFFFFFFF0
    // is stored as FF FF FF F0.
    for (int i = 0; i < 4; ++i)
        bytes[at + i] = char(value >> (24 - 8 * i));
}
} // namespace

// A real header that describes a 4 GiB image, on a sparse file: the image is checked against
// its CRC-32 in bounded pieces and refused without ever being held whole.
TEST_F(DownloadFileModelTest, AFourGibibyteImageIsCheckedInBoundedPiecesAndRefusedOnItsCrc)
{
    FirmwarePackageLayout big = layout();
    // The widest address range a 32-bit header can state. An image of 0xFFFFFFF0 bytes from
    // address 0 still ends inside it, so the address checks pass and the CRC is reached.
    big.startAddress = 0;
    big.endAddress = 0xFFFFFFFFu;
    QByteArray header = toQByteArray(package(big)).left(DownloadFileModel::kHeaderSize);
    // 16 bytes short of 4 GiB, the largest 32-bit length made of whole 16-byte blocks.
    constexpr std::uint32_t kDataLength = 0xFFFFFFF0u;
    // Offset 66 is the data length. The CRC in the four bytes after it still belongs to the
    // 4096-byte image, which is why the check must end in a mismatch.
    setBigEndian(header, 66, kDataLength);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("four-gib.zwp"));
    {
        QFile out(path);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        ASSERT_EQ(out.write(header), header.size());
        // The file has to be exactly header plus image, since a longer or shorter one is refused
        // on its size before the CRC. The cast keeps the sum in 64 bits.
        ASSERT_TRUE(out.resize(DownloadFileModel::kHeaderSize + qint64(kDataLength))) << "sparse: it takes no room";
    }
    // The peak resident size is counted again from here (Linux: "5" resets it).
    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    // QFile buffers what is written, so without the flush the reset might reach the kernel only
    // after the measurement.
    ASSERT_TRUE(clear.open(QIODevice::WriteOnly) && clear.write("5") == 1 && clear.flush());
    const qint64 before = residentKiB("VmRSS:");
    const std::unique_ptr<QFile> file = ChosenFile::open(path, DownloadFileModel::kMaxFileBytes);
    EXPECT_FALSE(model.readDownloadFile(*file, file->size()));
    const qint64 peak = residentKiB("VmHWM:");
    EXPECT_EQ(model.problem(), PackageProblem::crcMismatch);
    EXPECT_EQ(file->pos(), file->size()) << "the whole image was checked";
    ASSERT_GT(before, 0);
    // Both values are in KiB, so the limit is 64 MiB of growth for an image of almost 4 GiB;
    // holding the image whole would exceed it many times over.
    EXPECT_LT(peak - before, 64 * 1024) << "grew by " << (peak - before) << " KiB from " << before << " KiB";
    EXPECT_TRUE(model.data.empty());
}

// The check in pieces gives what the whole image gives, for images of every tail: whole
// pieces, a partial piece, a partial block, a partial word.
TEST_F(DownloadFileModelTest, ThePieceByPieceCheckTakesEveryImageTheWholeCheckTakes)
{
    // These are lengths before padding: 1000 is packed as 1008 bytes, and 2 MiB + 37 as 2 MiB +
    // 48.
    for (const std::size_t length : {std::size_t(16), std::size_t(1000), std::size_t(1) << 20, (std::size_t(1) << 20) + 4,
                                     (std::size_t(2) << 20) + 37}) {
        SCOPED_TRACE(length);
        const Bytes file = package(layout(length));
        EXPECT_TRUE(model.decodeDownloadFile(file));
        // Copied out because the next read replaces model.data; otherwise the second result would
        // be compared with itself.
        const Bytes whole = Bytes(model.data.begin(), model.data.end());
        EXPECT_TRUE(readAsFile(file));
        EXPECT_EQ(Bytes(model.data.begin(), model.data.end()), whole);
        EXPECT_FALSE(readAsFile(package(layout(length), PackageFault::badCrc)));
        EXPECT_EQ(model.problem(), PackageProblem::crcMismatch);
    }
}

TEST_F(DownloadFileModelTest, LeavesBytesAfterTheLastWholeBlockZero)
{
    // A package whose payload is 1000 bytes: 62 blocks deciphered, the last 8 bytes zero,
    // and the CRC covers all 1000 bytes.
    Bytes file = package(layout(992));
    const Bytes tail(8, 0xAB);
    file.insert(file.end(), tail.begin(), tail.end());
    // The added 0xAB bytes must not show up in the image: the 992 deciphered bytes are followed by
    // zeros up to 1000.
    Bytes expected = paddedPackageImage(layout(992).image);
    expected.resize(1000, 0);
    const std::uint32_t crc = CRC::crc32(expected);
    // Offsets 70 to 73 hold the CRC, highest byte first. The length field still says 992, so the
    // decoder in memory takes the image's length from the payload.
    for (int i = 0; i < 4; ++i)
        file[70 + i] = std::uint8_t(crc >> (24 - 8 * i));
    ASSERT_TRUE(model.decodeDownloadFile(file)) << model.reason().toStdString();
    EXPECT_EQ(model.data, expected);
}

TEST_F(DownloadFileModelTest, SpeedTextsAndBuildTimeZero)
{
    ASSERT_TRUE(model.decodeDownloadFile(package(layout())));
    // The text is worked out from the word at each call, so setting the field is enough. Bit 30
    // adds the "k", and bit 31 is refused with an exception.
    model.bootBaudRateWord = 115200;
    EXPECT_EQ(model.getBootBaudRateString(), "115200");
    model.bootBaudRateWord = 0x40000000u | 250;
    EXPECT_EQ(model.getBootBaudRateString(), "250k");
    model.bootBaudRateWord = 0x80000000u | 250;
    EXPECT_THROW(model.getBootBaudRateString(), DownloadFileError);

    FirmwarePackageLayout s = layout();
    // Zero is a valid time, the start of 1970, and not a sign that the time is absent.
    s.buildTime = 0;
    ASSERT_TRUE(model.decodeDownloadFile(package(s)));
    EXPECT_EQ(model.buildTime, QDateTime(QDate(1970, 1, 1), QTime(0, 0), Qt::UTC).toLocalTime().toString("yyyy-MM-dd HH:mm:ss"));
}

TEST_F(DownloadFileModelTest, KeyMustBeConfigured)
{
    const Bytes file = package(layout());
    DeploymentSettings none(Json{{DeploymentSettings::kFirmwarePackageKey, ""}});
    // The settings are passed by address, so each object has to stay alive while the model decodes
    // with it.
    DeploymentSettings::setInstance(&none);
    EXPECT_THROW(model.decodeDownloadFile(file), DownloadFileError);
    DeploymentSettings other(Json{{DeploymentSettings::kFirmwarePackageKey, "ffeeddccbbaa99887766554433221100"}});
    DeploymentSettings::setInstance(&other);
    EXPECT_FALSE(model.decodeDownloadFile(file)) << "another key deciphers to an image with another CRC";
}

// The packaging program writes what the model reads, and its damaged packages are refused.
TEST_F(DownloadFileModelTest, PackagingProgramWritesReadablePackages)
{
    QTemporaryDir dir;
    const QString tool = TestPaths::build("/bin/make_firmware_package");
    const QString good = dir.filePath("good.zwp");
    const QString bad = dir.filePath("bad.zwp");
    EXPECT_EQ(QProcess::execute(tool, {"--out", good, "--random", "3000", "--key", kTestPackageConstant, "--boot-baud",
                                       "500k", "--firmware-version", "0x0B01"}),
              0);
    // The program still exits with 0 here: writing a damaged package on request is a successful
    // run.
    EXPECT_EQ(QProcess::execute(tool, {"--out", bad, "--random", "3000", "--key", kTestPackageConstant, "--fault",
                                       "bad-crc"}),
              0);
    // QProcess::execute also gives a nonzero result when a program cannot start, so the two
    // successful runs above are what tie this one to the unknown fault name.
    EXPECT_NE(QProcess::execute(tool, {"--out", bad, "--random", "3000", "--fault", "no-such-fault"}), 0);
    QFile goodFile(good);
    ASSERT_TRUE(goodFile.open(QIODevice::ReadOnly));
    ASSERT_TRUE(model.decodeDownloadFile(toBytes(goodFile.readAll())));
    EXPECT_EQ(model.getBootBaudRateString(), "500k");
    EXPECT_EQ(model.firmwareVersion, 0x0B01u);
    // The program's 3000 bytes are the same as those of sampleFirmwareImage, padded to 188 blocks
    // or 3008 bytes.
    EXPECT_EQ(model.data, paddedPackageImage(sampleFirmwareImage(3000)));
    QFile badFile(bad);
    ASSERT_TRUE(badFile.open(QIODevice::ReadOnly));
    EXPECT_FALSE(model.decodeDownloadFile(toBytes(badFile.readAll())));
}

} // namespace
