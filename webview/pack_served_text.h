#pragma once
// A text the page reads from the pack scheme: its parts one after the other, read by the
// engine on a thread of its own, so the UI thread neither joins nor copies them.
#include <QByteArray>
#include <QIODevice>
#include <vector>

class PackServedText final : public QIODevice {
public:
    PackServedText(std::vector<QByteArray> parts, QObject* parent);

    bool isSequential() const override { return false; }
    qint64 size() const override { return _size; }

protected:
    qint64 readData(char* data, qint64 maxSize) override;
    qint64 writeData(const char*, qint64) override { return -1; }

private:
    std::vector<QByteArray> _parts;
    qint64 _size = 0;
};
