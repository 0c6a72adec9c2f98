#include "pack_page_transport.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QRandomGenerator>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineScript>

#include "model/bms_script/pack_page_message.h"
#include "pack_scheme_handler.h"
#include "pack_served_text.h"
#include "script_literal.h"

namespace {
// The page's side. Every function it calls later is one it took before the page ran, and
// every object it keeps has no prototype, so nothing the page changes reaches it; the page
// may call what it defines, which only takes or settles the page's own messages.
// A message waits in the page until the host's take(budget, piece) returns it: a piece of
// at most `piece` characters after a header line "P<kind> <id> <length> <offset>", or, when
// it is longer than the host can still hold (budget), only "R<kind> <id> <length>": it is
// dropped, and the host answers it "BUSY". Kinds: h (a report), a (a request), s (a served
// call's outcome, which the host always takes).
// A served call is a text the page fetches from the scheme: the value's JSON on its first
// line, then the text, then the line that marks its end (a text cut short fails the call).
// The engine decodes it as a file; the page reads both without scanning a script.
const char* const kPageScript = R"JS((function () {
  'use strict';
  var base = %1;
  var limit = %2;
  var apply = Reflect.apply;
  var define = Object.defineProperty;
  var describe = Object.getOwnPropertyDescriptor;
  var freeze = Object.freeze;
  var slice = String.prototype.slice;
  var codeAt = String.prototype.charCodeAt;
  var parse = JSON.parse;
  var stringify = JSON.stringify;
  var MapType = Map;
  var mapGet = Map.prototype.get, mapSet = Map.prototype.set, mapDelete = Map.prototype.delete;
  var PromiseType = Promise;
  var Request = XMLHttpRequest;
  var openRequest = Request.prototype.open, sendRequest = Request.prototype.send;
  var overrideType = Request.prototype.overrideMimeType;
  var responseOf = describe(Request.prototype, 'responseText').get;
  var indexOf = String.prototype.indexOf, endsWith = String.prototype.endsWith;
  var listen = EventTarget.prototype.addEventListener;

  var box = new MapType();
  var head = 0, tail = 0;
  var calls = new MapType();
  var settled = new MapType();
  var nextCall = 1;
  var rung = false;

  function ring() {
    if (rung) return;
    rung = true;
    try {
      var request = new Request();
      apply(openRequest, request, ['GET', base + 'ring']);
      apply(sendRequest, request, []);
    } catch (e) { rung = false; }
  }
  function queue(kind, id, text) {
    apply(mapSet, box, [tail++, { __proto__: null, kind: kind, id: id, text: text, offset: 0 }]);
    ring();
  }
  function take(budget, piece) {
    var m = apply(mapGet, box, [head]);
    if (m === undefined) { rung = false; return ''; }
    var total = m.text.length;
    if (m.offset === 0 && m.kind !== 's' && total > budget) {
      apply(mapDelete, box, [head++]);
      return 'R' + m.kind + ' ' + m.id + ' ' + total + '\n';
    }
    var end = m.offset + piece;
    if (end >= total) end = total;
    else {
      var unit = apply(codeAt, m.text, [end - 1]);
      if (unit >= 0xD800 && unit <= 0xDBFF) end -= 1;
    }
    var header = 'P' + m.kind + ' ' + m.id + ' ' + total + ' ' + m.offset + '\n';
    var part = apply(slice, m.text, [m.offset, end]);
    m.offset = end;
    if (end >= total) apply(mapDelete, box, [head++]);
    return header + part;
  }
  function send(kind, text) {
    if (kind !== 'host' && kind !== 'api') throw new TypeError('Unknown handler kind.');
    if (typeof text !== 'string') throw new TypeError('Expected a message text.');
    if (text.length > limit) throw new RangeError('The message is too large for the host.');
    var id = nextCall++;
    if (kind === 'host') { queue('h', id, text); return undefined; }
    return new PromiseType(function (resolve, reject) {
      apply(mapSet, calls, [id, { __proto__: null, resolve: resolve, reject: reject }]);
      queue('a', id, text);
    });
  }
  function deliver(id, reply) {
    var call = apply(mapGet, calls, [id]);
    if (call === undefined) return;
    apply(mapDelete, calls, [id]);
    var value;
    try { value = parse(reply); } catch (error) { call.reject(error); return; }
    call.resolve(value);
  }
  function textOf(e) {
    return String(e && e.message !== undefined ? e.message : e) || 'Script error';
  }
  function settle(n, failure) {
    if (apply(mapGet, settled, [n])) return;
    apply(mapSet, settled, [n, true]);
    queue('s', 0, stringify([n, failure]));
  }
  function run(n, body) {
    try { body(); } catch (e) { settle(n, textOf(e)); return; }
    settle(n, null);
  }
  function serve(n, end, call) {
    var request = new Request();
    function failed() { settle(n, 'Script evaluation did not complete.'); }
    apply(listen, request, ['load', function () {
      var text = apply(responseOf, request, []);
      var line = apply(indexOf, text, ['\n']);
      if (line < 0 || !apply(endsWith, text, [end])) { failed(); return; }
      run(n, function () {
        call(parse(apply(slice, text, [0, line])), apply(slice, text, [line + 1, text.length - end.length]));
      });
    }]);
    apply(listen, request, ['error', failed]);
    apply(listen, request, ['abort', failed]);
    apply(openRequest, request, ['GET', base + 'call/' + n]);
    apply(overrideType, request, ['text/plain;charset=utf-8']);
    apply(sendRequest, request, []);
  }
  define(window, '__bmsPackTransport', { __proto__: null, writable: false, configurable: false, enumerable: false,
    value: freeze({ __proto__: null, send: send, take: take, deliver: deliver, serve: serve, run: run }) });
})();)JS";

QString randomToken()
{
    QRandomGenerator* random = QRandomGenerator::system();
    return QStringLiteral("%1%2").arg(random->generate64(), 16, 16, QLatin1Char('0')).arg(random->generate64(), 16, 16, QLatin1Char('0'));
}

// A header line's fields after its first character (type and kind): numbers by spaces.
std::vector<qint64> headerNumbers(QStringView fields)
{
    std::vector<qint64> numbers;
    for (const QStringView field : fields.split(QLatin1Char(' '))) {
        bool ok = false;
        numbers.push_back(field.toLongLong(&ok));
        if (!ok || numbers.back() < 0)
            return {};
    }
    return numbers;
}

// The longest outcome of a served script the host takes (its failure text is cut shorter).
constexpr qsizetype kServedReportChars = 4096;
} // namespace

PackPageTransport::PackPageTransport(QWebEnginePage* page)
    : QObject(page), _page(page), _handler(&PackSchemeHandler::of(page->profile())), _token(randomToken())
{
    _handler->add(_token, this);
}

// The page is on its way out here (its children go last): only the handler is asked.
PackPageTransport::~PackPageTransport() { _handler->remove(_token); }

QWebEngineScript PackPageTransport::pageScript() const
{
    QWebEngineScript script;
    script.setName(QStringLiteral("packtransport"));
    script.setSourceCode(QString::fromLatin1(kPageScript)
                             .arg(scriptLiteral(QLatin1String(PackSchemeHandler::kScheme) + QLatin1Char(':') + _token
                                                + QLatin1Char('/')))
                             .arg(PackWebPage::kMaxMessageChars));
    script.setInjectionPoint(QWebEngineScript::DocumentCreation);
    script.setWorldId(QWebEngineScript::MainWorld);
    script.setRunsOnSubFrames(false);
    return script;
}

void PackPageTransport::ring()
{
    if (_pulling)
        _rang = true; // it may have rung after the page's last empty take
    else
        pull();
}

void PackPageTransport::pull()
{
    _pulling = true;
    const qsizetype budget = std::max<qsizetype>(0, PackWebPage::kMaxWaitingChars - _held);
    QPointer<PackPageTransport> self(this);
    _page->runJavaScript(QStringLiteral("__bmsPackTransport.take(%1, %2)").arg(budget).arg(kPieceChars),
                         QWebEngineScript::MainWorld, [self](const QVariant& result) {
                             if (!self)
                                 return;
                             const QString piece = result.typeId() == QMetaType::QString ? result.toString() : QString();
                             if (!piece.isEmpty()) {
                                 self->took(piece);
                                 self->pull();
                             } else if (std::exchange(self->_rang, false)) {
                                 self->pull();
                             } else {
                                 self->_pulling = false;
                             }
                         });
}

void PackPageTransport::took(const QString& piece)
{
    // The header is read up to its line end, within a few dozen characters; nothing else of
    // a message is read before the whole of it has been taken.
    const qsizetype lineEnd = piece.indexOf(QLatin1Char('\n'));
    if (lineEnd < 2 || lineEnd > 64)
        return dropIncoming();
    const QChar type = piece[0];
    const QChar kind = piece[1];
    const std::vector<qint64> numbers = headerNumbers(QStringView(piece).mid(2, lineEnd - 2).trimmed());
    if (kind != QLatin1Char('h') && kind != QLatin1Char('a') && kind != QLatin1Char('s'))
        return dropIncoming();
    if (type == QLatin1Char('R') && numbers.size() == 2) {
        dropIncoming();
        return refuse(kind, numbers[0]);
    }
    if (type != QLatin1Char('P') || numbers.size() != 3)
        return dropIncoming();
    const qint64 id = numbers[0];
    const qsizetype total = numbers[1];
    const qsizetype offset = numbers[2];
    const QStringView part = QStringView(piece).mid(lineEnd + 1);
    if (offset == 0) {
        dropIncoming();
        const qsizetype cap = kind == QLatin1Char('s') ? kServedReportChars : PackWebPage::kMaxMessageChars;
        if (total > cap)
            return refuse(kind, id);
        if (kind != QLatin1Char('s') && _held + total > PackWebPage::kMaxWaitingChars)
            return refuse(kind, id);
        _incoming = Incoming{kind, id, total, QString()};
        _incoming->text.reserve(total); // counted as held already: no copies as it grows
        _held += total;
    } else if (!_incoming || _incoming->id != id || _incoming->kind != kind || _incoming->total != total
               || _incoming->text.size() != offset) {
        return dropIncoming();
    }
    if (_incoming->text.size() + part.size() > total)
        return dropIncoming();
    _incoming->text += part;
    if (_incoming->text.size() < total)
        return;
    Incoming message = std::move(*_incoming);
    _incoming.reset();
    if (message.kind == QLatin1Char('a')) {
        _unanswered.insert(message.id, message.total); // held until answered
        Q_EMIT apiRequest(message.id, message.text);
        return;
    }
    if (message.kind == QLatin1Char('h')) {
        // Held while it is read, which may be on a worker and after the next is taken.
        const PackWebPage::MessageHold hold(nullptr, [self = QPointer<PackPageTransport>(this), total = message.total](const void*) {
            if (self)
                self->_held -= total;
        });
        Q_EMIT hostMessage(message.text, hold);
        return;
    }
    _held -= message.total;
    served(message.text);
}

void PackPageTransport::dropIncoming()
{
    if (_incoming)
        _held -= _incoming->total;
    _incoming.reset();
}

void PackPageTransport::refuse(QChar kind, qint64 id)
{
    // A report past the bound is dropped; a request is answered at once, unread.
    if (kind == QLatin1Char('a'))
        deliver(id, PackPageMessage::replyText(PackPageMessage::failureReply(
                        QStringLiteral("BUSY"), QStringLiteral("Too many pending host requests."))));
}

void PackPageTransport::answer(qint64 callId, const QString& replyJson)
{
    if (const auto found = _unanswered.find(callId); found != _unanswered.end()) {
        _held -= found.value();
        _unanswered.erase(found);
    }
    deliver(callId, replyJson);
}

void PackPageTransport::deliver(qint64 callId, const QString& replyJson)
{
    _page->runJavaScript(QStringLiteral("__bmsPackTransport.deliver(%1, %2); void 0;").arg(callId).arg(scriptLiteral(replyJson)),
                         QWebEngineScript::MainWorld);
}

void PackPageTransport::serveCall(const QString& function, QByteArray valueJson, QByteArray text, PackWebPage::ScriptDone done)
{
    const int id = ++_servedCount;
    // The end line is new for each call: no text holds it by chance.
    const QString end = QLatin1Char('\n') + randomToken();
    _texts[id] = {std::move(valueJson), QByteArrayLiteral("\n"), std::move(text), end.toLatin1()};
    _serving[id] = std::move(done);
    QPointer<PackPageTransport> self(this);
    _page->runJavaScript(QStringLiteral("(function () { try { __bmsPackTransport.serve(%1, %2, %3); return true; } catch (e) {"
                                        " return String(e && e.message !== undefined ? e.message : e) || 'Script error'; } })()")
                             .arg(id)
                             .arg(scriptLiteral(end), function),
                         QWebEngineScript::MainWorld, [self, id](const QVariant& result) {
                             if (!self || (result.typeId() == QMetaType::Bool && result.toBool()))
                                 return;
                             self->_texts.erase(id);
                             self->served(QString::fromUtf8(QJsonDocument(QJsonArray{
                                 id, result.typeId() == QMetaType::QString ? result.toString()
                                                                          : QStringLiteral("Script evaluation did not complete.")})
                                                                .toJson(QJsonDocument::Compact)));
                         });
}

QIODevice* PackPageTransport::takeServedCall(int id, QObject* owner)
{
    const auto found = _texts.find(id);
    if (found == _texts.end())
        return nullptr;
    auto* text = new PackServedText(std::move(found->second), owner);
    _texts.erase(found);
    return text;
}

void PackPageTransport::served(const QString& report)
{
    const QJsonArray outcome = QJsonDocument::fromJson(report.toUtf8()).array();
    const auto found = _serving.find(outcome.at(0).toInt(-1));
    if (found == _serving.end())
        return;
    PackWebPage::ScriptDone done = std::move(found->second);
    _serving.erase(found);
    _texts.erase(outcome.at(0).toInt(-1));
    if (outcome.at(1).isString())
        done(outcome.at(1).toString());
    else
        done(std::nullopt);
}
