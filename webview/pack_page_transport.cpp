#include "pack_page_transport.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QPointer>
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
// every object it keeps has no prototype, so nothing the page changes reaches it. The page
// may call send; what the host calls (take, deliver, serve) takes the host's key first, which
// only the host's own scripts hold, so the page neither takes nor answers nor settles
// anything itself.
// A message waits in the page until the host's take(key, budget, piece, going, outcomeLimit)
// returns it. A take returns entries one after another, at most `piece` characters in all,
// each a header line and what it announces:
// - "P<kind> <id> <length> <offset> <count>" and then `count` characters of the message from
//   `offset`: a message that fits in whole, or a part of one the host admitted;
// - "H<kind> <id> <length>": a message too long to come in whole (for an outcome, longer
//   than outcomeLimit); it ends the entries. The host's next take says whether it admits it
//   (going true: it comes in parts) or not (it is dropped, unread);
// - "R<kind> <id> <length>": a message longer than the host can still hold (budget), dropped.
// Kinds: h (a report), a (a request), s (the outcome of served call <id>).
// A served call is a text the page fetches from the scheme: the value's JSON on its first
// line, then the text, then the line that marks its end (a text cut short fails the call).
// The engine decodes it as a file; the page reads both without scanning a script.
const char* const kPageScript = R"JS((function () {
  'use strict';
  var base = %1;
  var limit = %2;
  var key = %3;
  var failureLimit = %4;
  var apply = Reflect.apply;
  var define = Object.defineProperty;
  var describe = Object.getOwnPropertyDescriptor;
  var freeze = Object.freeze;
  var slice = String.prototype.slice;
  var codeAt = String.prototype.charCodeAt;
  var parse = JSON.parse;
  var stringify = JSON.stringify;
  var toText = String;
  var TypeErrorType = TypeError;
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
    apply(mapSet, box, [tail++, { __proto__: null, kind: kind, id: id, text: text, offset: 0, announced: false }]);
    ring();
  }
  function checkKey(given) {
    if (given !== key) throw new TypeErrorType('Not the host.');
  }
  function headerOf(type, m) { return type + m.kind + ' ' + m.id + ' ' + m.text.length; }
  // Room for a header line besides what it announces.
  var headerRoom = 64;
  function take(given, budget, piece, going, outcomeLimit) {
    checkKey(given);
    var out = '';
    for (;;) {
      var m = apply(mapGet, box, [head]);
      if (m === undefined) break;
      var total = m.text.length;
      if (m.announced && !going) { apply(mapDelete, box, [head++]); continue; }
      if (m.announced) {
        var start = m.offset;
        var end = start + piece - out.length - headerRoom;
        if (end <= start) break;
        if (end >= total) end = total;
        else {
          var unit = apply(codeAt, m.text, [end - 1]);
          if (unit >= 0xD800 && unit <= 0xDBFF) end -= 1;
        }
        out += headerOf('P', m) + ' ' + start + ' ' + (end - start) + '\n' + apply(slice, m.text, [start, end]);
        m.offset = end;
        if (end < total) break;
        apply(mapDelete, box, [head++]);
        going = false;
        continue;
      }
      if (total > budget) {
        out += headerOf('R', m) + '\n';
        apply(mapDelete, box, [head++]);
        continue;
      }
      if (total + headerRoom > piece || (m.kind === 's' && total > outcomeLimit)) {
        m.announced = true;
        out += headerOf('H', m) + '\n';
        break;
      }
      if (out.length + total + headerRoom > piece) break;
      out += headerOf('P', m) + ' 0 ' + total + '\n' + m.text;
      budget -= total;
      apply(mapDelete, box, [head++]);
    }
    if (out === '') rung = false;
    return out;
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
  function deliver(given, id, reply) {
    checkKey(given);
    var call = apply(mapGet, calls, [id]);
    if (call === undefined) return;
    apply(mapDelete, calls, [id]);
    var value;
    try { value = parse(reply); } catch (error) { call.reject(error); return; }
    call.resolve(value);
  }
  // A failure's text, cut to what the host takes of an outcome.
  function failureOf(e) {
    var text = toText(e && e.message !== undefined ? e.message : e) || 'Script error';
    return apply(slice, text, [0, failureLimit]);
  }
  function settle(n, failure) {
    if (apply(mapGet, settled, [n])) return;
    apply(mapSet, settled, [n, true]);
    queue('s', n, stringify([n, failure]));
  }
  function run(n, body) {
    try { body(); } catch (e) { settle(n, failureOf(e)); return; }
    settle(n, null);
  }
  function serve(given, n, end, call) {
    checkKey(given);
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
    value: freeze({ __proto__: null, send: send, take: take, deliver: deliver, serve: serve, failureOf: failureOf }) });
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

// The longest outcome of a served script the host takes, and the longest failure text the
// page puts in one.
constexpr qsizetype kServedReportChars = 4096;
constexpr qsizetype kServedFailureChars = 2048;
// The longest header line of an entry the page hands over.
constexpr qsizetype kHeaderChars = 64;

QString failureOutcome(int id, const QString& failure)
{
    return QString::fromUtf8(QJsonDocument(QJsonArray{id, failure}).toJson(QJsonDocument::Compact));
}
} // namespace

PackPageTransport::PackPageTransport(QWebEnginePage* page)
    : QObject(page), _page(page), _handler(&PackSchemeHandler::of(page->profile())), _token(randomToken()),
      _key(randomToken())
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
                             .arg(PackWebPage::kMaxMessageChars)
                             .arg(scriptLiteral(_key))
                             .arg(kServedFailureChars));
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
    _page->runJavaScript(QStringLiteral("__bmsPackTransport.take(%1, %2, %3, %4, %5)")
                             .arg(scriptLiteral(_key))
                             .arg(budget)
                             .arg(kPieceChars)
                             .arg(_incoming ? QLatin1String("true") : QLatin1String("false"))
                             .arg(kServedReportChars),
                         QWebEngineScript::MainWorld, [self](const QVariant& result) {
                             if (!self)
                                 return;
                             const QString piece = result.typeId() == QMetaType::QString ? result.toString() : QString();
                             // Each step may end the page, and this transport with it.
                             if (!piece.isEmpty()) {
                                 if (self->took(piece) && self)
                                     self->pull();
                             } else if (std::exchange(self->_rang, false)) {
                                 self->pull();
                             } else {
                                 self->_pulling = false;
                             }
                         });
}

bool PackPageTransport::admits(QChar kind, qsizetype total) const
{
    if (total > (kind == QLatin1Char('s') ? kServedReportChars : PackWebPage::kMaxMessageChars))
        return false;
    return kind == QLatin1Char('s') || _held + total <= PackWebPage::kMaxWaitingChars;
}

bool PackPageTransport::took(const QString& piece)
{
    // Each header is read up to its line end, within a few dozen characters; nothing else of
    // a message is read before the whole of it has been taken. A message too long to come in
    // whole is admitted or refused by its header alone, before any of it is taken.
    const QPointer<PackPageTransport> self(this);
    const QStringView rest(piece);
    qsizetype at = 0;
    while (at < rest.size()) {
        const qsizetype lineEnd = rest.mid(at, kHeaderChars).indexOf(QLatin1Char('\n'));
        if (lineEnd < 2) {
            dropIncoming();
            return true;
        }
        const QChar type = rest[at];
        const QChar kind = rest[at + 1];
        const std::vector<qint64> numbers = headerNumbers(rest.mid(at + 2, lineEnd - 2).trimmed());
        at += lineEnd + 1;
        if (kind != QLatin1Char('h') && kind != QLatin1Char('a') && kind != QLatin1Char('s')) {
            dropIncoming();
            return true;
        }
        if (type == QLatin1Char('R') && numbers.size() == 2) {
            if (!refuse(kind, numbers[0]))
                return false;
            continue;
        }
        if (type == QLatin1Char('H') && numbers.size() == 2) {
            // The last entry of its take: the next take says whether it comes.
            dropIncoming();
            if (!admits(kind, numbers[1]))
                return refuse(kind, numbers[0]);
            _incoming = Incoming{kind, numbers[0], numbers[1], QString()};
            _incoming->text.reserve(numbers[1]); // counted as held already: no copies as it grows
            _held += numbers[1];
            return true;
        }
        if (type != QLatin1Char('P') || numbers.size() != 4 || numbers[3] > rest.size() - at) {
            dropIncoming();
            return true;
        }
        const qint64 id = numbers[0];
        const qsizetype total = numbers[1];
        const qsizetype offset = numbers[2];
        const QStringView part = rest.mid(at, numbers[3]);
        at += part.size();
        if (offset == 0 && part.size() == total) {
            // The parts of an admitted message come first in a take: it is not coming.
            dropIncoming();
            if (!admits(kind, total)) {
                if (!refuse(kind, id))
                    return false;
                continue;
            }
            _held += total;
            if (!received(Incoming{kind, id, total, part.toString()}))
                return false;
            continue;
        }
        if (!_incoming || _incoming->id != id || _incoming->kind != kind || _incoming->total != total
            || _incoming->text.size() != offset || offset + part.size() > total) {
            dropIncoming();
            return true;
        }
        _incoming->text += part;
        if (_incoming->text.size() < total)
            continue;
        Incoming message = std::move(*_incoming);
        _incoming.reset();
        if (!received(std::move(message)))
            return false;
    }
    return self != nullptr;
}

bool PackPageTransport::received(Incoming message)
{
    const QPointer<PackPageTransport> self(this);
    if (message.kind == QLatin1Char('a')) {
        _unanswered.insert(message.id, message.total); // held until answered
        Q_EMIT apiRequest(message.id, message.text);
    } else if (message.kind == QLatin1Char('h')) {
        // Held while it is read, which may be on a worker and after the next is taken.
        const PackWebPage::MessageHold hold(nullptr, [self, total = message.total](const void*) {
            if (self)
                self->_held -= total;
        });
        Q_EMIT hostMessage(message.text, hold);
    } else {
        _held -= message.total;
        served(int(message.id), message.text);
    }
    return self != nullptr;
}

void PackPageTransport::dropIncoming()
{
    if (_incoming)
        _held -= _incoming->total;
    _incoming.reset();
}

bool PackPageTransport::refuse(QChar kind, qint64 id)
{
    // A report past the bound is dropped; a request is answered at once, unread; a served
    // call fails.
    if (kind == QLatin1Char('a'))
        deliver(id, PackPageMessage::replyText(PackPageMessage::failureReply(
                        QStringLiteral("BUSY"), QStringLiteral("Too many pending host requests."))));
    if (kind != QLatin1Char('s'))
        return true;
    const QPointer<PackPageTransport> self(this);
    served(int(id), failureOutcome(int(id), QStringLiteral("The outcome of the script is too large.")));
    return self != nullptr;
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
    _page->runJavaScript(QStringLiteral("__bmsPackTransport.deliver(%1, %2, %3); void 0;")
                             .arg(scriptLiteral(_key))
                             .arg(callId)
                             .arg(scriptLiteral(replyJson)),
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
    _page->runJavaScript(QStringLiteral("(function () { try { __bmsPackTransport.serve(%1, %2, %3, %4); return true; } catch (e) {"
                                        " return __bmsPackTransport.failureOf(e); } })()")
                             .arg(scriptLiteral(_key))
                             .arg(id)
                             .arg(scriptLiteral(end), function),
                         QWebEngineScript::MainWorld, [self, id](const QVariant& result) {
                             if (!self || (result.typeId() == QMetaType::Bool && result.toBool()))
                                 return;
                             self->_texts.erase(id);
                             self->served(id, failureOutcome(id, result.typeId() == QMetaType::QString
                                                                     ? result.toString().left(kServedFailureChars)
                                                                     : QStringLiteral("Script evaluation did not complete.")));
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

void PackPageTransport::served(int id, const QString& report)
{
    // The outcome names its call in its header; one whose text names another is none.
    const QJsonArray outcome = QJsonDocument::fromJson(report.toUtf8()).array();
    const auto found = _serving.find(id);
    if (found == _serving.end() || outcome.at(0).toInt(-1) != id)
        return;
    PackWebPage::ScriptDone done = std::move(found->second);
    _serving.erase(found);
    _texts.erase(id);
    if (outcome.at(1).isString())
        done(outcome.at(1).toString());
    else
        done(std::nullopt);
}
