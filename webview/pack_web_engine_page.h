#pragma once
// PackWebPage on Qt WebEngine: one off-the-record profile for all pack pages, a page that
// refuses navigation, windows and permissions, and the two handlers over PackPageTransport.
#include <QPointer>
#include <QUrl>

#include "view/pages/script/pack_web_page.h"

class QWebEngineView;
class PackEnginePage;
class PackPageTransport;

class PackWebEnginePage final : public PackWebPage {
    Q_OBJECT
public:
    explicit PackWebEnginePage(QWidget* parent);
    ~PackWebEnginePage() override;

    QWidget* view() const override;
    void setContent(const QString& html, const QString& documentStyles) override;
    void closeNavigation() override;
    void evaluate(const QString& script, ScriptDone done) override;
    void evaluateCall(const QString& function, QByteArray valueJson, QByteArray text, ScriptDone done) override;
    void answerApi(qint64 callId, const QString& replyJson) override;

private:
    QPointer<QWebEngineView> _view;
    PackEnginePage* _page;
    PackPageTransport* _transport;
    bool _navigatedAway = false;
};
