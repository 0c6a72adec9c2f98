#pragma once
// How a pack page and the host talk, with what the host holds bounded where the page
// cannot reach: the page keeps its messages until the host takes them, and the host takes
// them itself, through scripts it runs in the page, no faster than it answers them: all
// that has piled up in one take, up to a piece, and a message longer than a piece in
// pieces. The page only rings (a request without content through the pack scheme) when it
// has something. The host counts what it has taken and not yet answered or read; a
// request that would take that past the bound is answered "BUSY" from its length alone,
// unread, and a report dropped; so is the outcome of a served call past its own bound (the
// call fails). The host's answers and calls go to the page as scripts; a
// large call (the pack's load) is served through the scheme as a text the page reads,
// which the engine fetches off the UI thread and the page never scans as a script.
#include <map>
#include <vector>

#include <QHash>
#include <QObject>

#include "view/pages/script/pack_web_page.h"

class PackSchemeHandler;
class QIODevice;
class QWebEnginePage;
class QWebEngineScript;

class PackPageTransport final : public QObject {
    Q_OBJECT
public:
    // The most the host takes in one piece.
    static constexpr qsizetype kPieceChars = 1024 * 1024;

    explicit PackPageTransport(QWebEnginePage* page);
    ~PackPageTransport() override;

    // The page's side, for the main frame, ahead of the page's own scripts: it defines
    // window.__bmsPackTransport with send(kind, text) ("host": no answer; "api": a promise
    // of the parsed answer).
    QWebEngineScript pageScript() const;

    // Answers the "api" message of that id.
    void answer(qint64 callId, const QString& replyJson);
    // Calls function(value, text) in the page, at global scope, value parsed from its JSON
    // text (UTF-8, on one line) and text as it stands (UTF-8); done as for evaluate.
    void serveCall(const QString& function, QByteArray valueJson, QByteArray text, PackWebPage::ScriptDone done);

    // Of the scheme handler: the page rang; the served call of that id, once.
    void ring();
    QIODevice* takeServedCall(int id, QObject* owner);

Q_SIGNALS:
    void hostMessage(const QString& argumentsJson, const PackWebPage::MessageHold& hold);
    void apiRequest(qint64 callId, const QString& argumentsJson);

private:
    struct Incoming {
        QChar kind;
        qint64 id = 0;
        qsizetype total = 0;
        QString text;
    };
    void pull();
    // Each of these returns false when what it did ended this transport (a receiver of its
    // signals, or a served call's done, may end the page).
    bool took(const QString& piece);
    bool received(Incoming message);
    bool refuse(QChar kind, qint64 id);
    bool admits(QChar kind, qsizetype total) const;
    void deliver(qint64 callId, const QString& replyJson);
    void served(int id, const QString& report);
    void dropIncoming();

    QWebEnginePage* _page;
    PackSchemeHandler* _handler;
    QString _token;
    // What the host's scripts give the page's side with every call, which the page's own
    // scripts never see: only the host takes, answers and serves.
    QString _key;
    bool _pulling = false;
    bool _rang = false;
    // What the host holds: the message being taken (its whole length from its first piece),
    // the reports whose holds live and the "api" messages taken and not yet answered.
    qsizetype _held = 0;
    QMultiHash<qint64, qsizetype> _unanswered;
    std::optional<Incoming> _incoming;
    int _servedCount = 0;
    std::map<int, std::vector<QByteArray>> _texts;
    std::map<int, PackWebPage::ScriptDone> _serving;
};
