// A chosen file is read whole into one buffer of its size: a pack of 16 MiB is never copied
// into a larger one on its way in, and the limit holds by what was read.
#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include "core/chosen_file.h"

namespace chosen_file_test {
namespace {
QString written(const QTemporaryDir& dir, const QString& name, const QByteArray& bytes)
{
    const QString path = dir.filePath(name);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        ADD_FAILURE() << "could not write " << path.toStdString();
    return path;
}
} // namespace

TEST(ChosenFileTest, ReadsTheWholeFileIntoABufferOfItsSize)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // Sizes about a piece of the reader: below, at and past it, and the empty file.
    for (const qsizetype size : {qsizetype(0), qsizetype(1), qsizetype(1 << 20) - 1, qsizetype(1 << 20),
                                 qsizetype(3 << 20) + 17}) {
        QByteArray bytes(size, Qt::Uninitialized);
        for (qsizetype i = 0; i < size; ++i)
            bytes[i] = char('a' + i % 23);
        const QString path = written(dir, QStringLiteral("file-%1").arg(size), bytes);
        const QByteArray read = ChosenFile::read(path, 16 << 20);
        EXPECT_EQ(read, bytes) << size;
        // One byte over its size tells the reader that the file ended: a buffer grown past
        // that was copied whole on the way.
        EXPECT_LE(read.capacity(), size + 1) << size;
    }
}

TEST(ChosenFileTest, RefusesAFileOverTheLimitAndTakesOneAtIt)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = written(dir, QStringLiteral("file"), QByteArray(4096, 'x'));
    EXPECT_EQ(ChosenFile::read(path, 4096).size(), 4096);
    try {
        ChosenFile::read(path, 4095);
        ADD_FAILURE() << "a file over the limit was read";
    } catch (const ChosenFileError& error) {
        EXPECT_EQ(error.kind, ChosenFileError::Kind::tooLarge);
    }
}
} // namespace chosen_file_test
