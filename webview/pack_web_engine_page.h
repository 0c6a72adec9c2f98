#pragma once
// PackWebPage on Qt WebEngine: one off-the-record profile for all pack pages, a page that
// refuses navigation, windows and permissions, and a web channel with the two handlers.
#include <QPointer>
#include <QUrl>

#include "view/pages/script/pack_web_page.h"

class QWebChannel;
class QWebEngineView;
class PackEnginePage;

// The object a page handler calls: one method, the JSON text of the argument list.
class PackHandlerObject : public QObject {
    Q_OBJECT
public:
    explicit PackHandlerObject(QObject* parent) : QObject(parent) {}

    Q_INVOKABLE void call(double callId, const QString& argumentsJson) { Q_EMIT called(callId, argumentsJson); }

Q_SIGNALS:
    void called(double callId, const QString& argumentsJson);
    // The page listens: the reply to the call with that id.
    void reply(double callId, const QString& replyJson);
};

class PackWebEnginePage final : public PackWebPage {
    Q_OBJECT
public:
    explicit PackWebEnginePage(QWidget* parent);
    ~PackWebEnginePage() override;

    QWidget* view() const override;
    void setContent(const QString& html, const QString& documentStyles) override;
    void closeNavigation() override;
    void evaluate(const QString& script, ScriptDone done) override;
    void evaluateCall(const QString& function, const QString& argument, ScriptDone done) override;
    void answerApi(qint64 callId, const QString& replyJson) override;

private:
    QPointer<QWebEngineView> _view;
    PackEnginePage* _page;
    PackHandlerObject* _host;
    PackHandlerObject* _api;
    QWebChannel* _channel;
    bool _navigatedAway = false;
};
