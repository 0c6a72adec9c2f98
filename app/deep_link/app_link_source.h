#pragma once
// The platform's stream of incoming link URIs: the launch link first (if any), then every
// link handed over later.
#include <QObject>
#include <QString>
#include <QStringList>

class AppLinkSource : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    // Starts delivering; throws std::exception when the platform cannot be subscribed.
    virtual void listen() = 0;

Q_SIGNALS:
    void uriArrived(const QString& uri);
    void streamError(const QString& error);
};

// On Linux the launch link is a command-line argument: the first one that begins with
// "quorvane:" (any letter case). Later links come through deliver().
class LaunchArgumentLinkSource final : public AppLinkSource {
    Q_OBJECT
public:
    explicit LaunchArgumentLinkSource(const QStringList& arguments, QObject* parent = nullptr);

    // Queues the launch link as the first event of the stream.
    void listen() override;
    // A link handed over while running (delivered once listening).
    void deliver(const QString& uri);

    const QString& launchLink() const { return _launchLink; }

private:
    QString _launchLink;
    bool _listening = false;
    QStringList _early;
};
