/*
 * Turns the fed bytes into a response head and body pieces by stepping _phase from the status line
 * through the fields to the body framing that _frameBody picks. The caller alternates feed with
 * takeHead, then with nextPiece; both return for want of input without losing their place, as
 * phase, counters and unread bytes stay in the object. _line cuts lines out of the buffer for head
 * and chunk framing alike, while _take copies body bytes out. Broken framing throws Malformed, and
 * so does an end of input, marked by finish, that comes before the framing is complete.
 */
#include "network/http_response_reader.h"

#include <algorithm>
#include <limits>
#include <string_view>

namespace {
bool isTchar(char c)
{
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))
        return true;
    return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

bool isAsciiDigit(char c) { return c >= '0' && c <= '9'; }

bool isFieldBlank(char c) { return c == ' ' || c == '\t'; }

// Control characters other than the tab have no place in a line of the head.
bool holdsControl(QByteArrayView text)
{
    return std::any_of(text.begin(), text.end(), [](char c) {
        // Bytes from 0x80 up would be negative where char is signed and so count as control
        // characters; the cast lets them through.
        const auto u = static_cast<unsigned char>(c);
        return (u < 0x20 && c != '\t') || u == 0x7F;
    });
}

QByteArrayView trimmedBlanks(QByteArrayView text)
{
    while (!text.isEmpty() && isFieldBlank(text.front()))
        text = text.sliced(1);
    while (!text.isEmpty() && isFieldBlank(text.back()))
        text.chop(1);
    return text;
}

int hexDigitValue(char c)
{
    if (isAsciiDigit(c))
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// The elements of a comma-separated field value, empty ones left out.
std::vector<QByteArrayView> listElements(QByteArrayView value)
{
    // The views point into the caller's bytes, which must outlive them. "a, ,b" gives a and b.
    std::vector<QByteArrayView> elements;
    while (true) {
        const qsizetype comma = value.indexOf(',');
        const QByteArrayView element = trimmedBlanks(comma < 0 ? value : value.first(comma));
        if (!element.isEmpty())
            elements.push_back(element);
        if (comma < 0)
            return elements;
        value = value.sliced(comma + 1);
    }
}

bool isFieldNamed(const QByteArray& name, const char* wanted) { return name.compare(wanted, Qt::CaseInsensitive) == 0; }
} // namespace

// A piece size below 1 is raised to 1: with 0, nextPiece would hand out empty pieces without end.
HttpResponseReader::HttpResponseReader(bool headRequest, qsizetype maxPiece)
    : _headRequest(headRequest), _maxPiece(std::max<qsizetype>(1, maxPiece))
{
}

void HttpResponseReader::feed(QByteArrayView bytes)
{
    // Used bytes are dropped here only, so a view returned by _line holds until the next feed.
    // _scanned counts from _at and stays right when both move.
    if (_at > 0) {
        _in.remove(0, _at);
        _at = 0;
    }
    _in.append(bytes);
}

void HttpResponseReader::finish() { _finished = true; }

void HttpResponseReader::_endedEarly() const { throw Malformed("the connection closed before the answer was complete"); }

// The next line without its line end (CRLF, or a bare LF), counting its bytes into *used,
// which may not pass limit; none while the line is incomplete.
std::optional<QByteArrayView> HttpResponseReader::_line(qsizetype* used, qsizetype limit)
{
    // The search resumes behind the bytes already searched, so a line that trickles in is not
    // scanned from its start each time.
    const qsizetype end = _in.indexOf('\n', _at + _scanned);
    if (end < 0) {
        _scanned = buffered();
        // The missing LF needs one more byte, so reaching the limit without it is already too
        // much.
        if (*used + _scanned >= limit)
            throw Malformed("a line of the answer is too long");
        // Checked only after the search: complete lines still buffered when the connection ended
        // are used first.
        if (_finished)
            _endedEarly();
        return std::nullopt;
    }
    const qsizetype length = end + 1 - _at;
    if (*used + length > limit)
        throw Malformed("a line of the answer is too long");
    *used += length;
    QByteArrayView line(_in.constData() + _at, end - _at);
    if (line.endsWith('\r'))
        line.chop(1);
    _at = end + 1;
    _scanned = 0;
    return line;
}

std::optional<HttpResponseReader::Head> HttpResponseReader::takeHead()
{
    while (_phase == Phase::StatusLine || _phase == Phase::Fields) {
        const std::optional<QByteArrayView> line = _line(&_headBytes, kMaxHeadBytes);
        if (!line)
            return std::nullopt;
        if (_phase == Phase::StatusLine) {
            _statusLine(*line);
            _phase = Phase::Fields;
        } else if (!line->isEmpty()) {
            _fieldLine(*line, &_head.headers);
        } else if (_head.status == 101) {
            // Tested before the other 1xx codes, which are skipped: after a 101 the bytes would no
            // longer be HTTP.
            throw Malformed("the server switched to another protocol");
        } else if (_head.status < 200) {
            // An interim answer (100 Continue, 103 Early Hints): the real one follows.
            _head = Head{};
            // _headBytes is not reset, so an endless run of interim answers ends at kMaxHeadBytes.
            _phase = Phase::StatusLine;
        } else {
            _frameBody();
        }
    }
    return _head;
}

// HTTP-version SP 3DIGIT [SP reason-phrase]
void HttpResponseReader::_statusLine(QByteArrayView line)
{
    // The size test comes first and guards the indexing. In "HTTP/1.1 200 OK" the minor version is
    // at 7 and the status at 9 to 11; a line that stops after the status passes too.
    const bool shaped = line.size() >= 12 && line.startsWith("HTTP/1.") && isAsciiDigit(line[7]) && line[8] == ' '
        && line[9] >= '1' && line[9] <= '5' && isAsciiDigit(line[10]) && isAsciiDigit(line[11])
        && (line.size() == 12 || line[12] == ' ');
    if (!shaped || holdsControl(line))
        throw Malformed("the answer does not begin with an HTTP/1.x status line");
    _http10 = line[7] == '0';
    _head.status = (line[9] - '0') * 100 + (line[10] - '0') * 10 + (line[11] - '0');
}

// field-name ":" OWS field-value OWS; a folded line (one that begins with white space) is
// refused with the rest.
void HttpResponseReader::_fieldLine(QByteArrayView line, Headers* into)
{
    const qsizetype colon = line.indexOf(':');
    const QByteArrayView name = colon < 0 ? QByteArrayView() : line.first(colon);
    // A space is no token character, which refuses folded lines and also a space before the colon.
    if (name.isEmpty() || !std::all_of(name.begin(), name.end(), isTchar))
        throw Malformed("a header line that is not a field");
    const QByteArrayView value = trimmedBlanks(line.sliced(colon + 1));
    if (holdsControl(value))
        throw Malformed("a header field value with a control character");
    // Trailer fields come with a null target: checked, then dropped.
    if (into)
        into->emplace_back(name.toByteArray(), value.toByteArray());
}

// How the body is delimited: none for HEAD, 204 and 304; chunked when so coded; a declared
// length; else up to the close.
void HttpResponseReader::_frameBody()
{
    // Body with nothing remaining ends at the first nextPiece; the cases below change the phase,
    // the count or _untilClose.
    _phase = Phase::Body;
    _remaining = 0;
    if (_headRequest || _head.status == 204 || _head.status == 304)
        return;
    bool coded = false;
    std::vector<QByteArrayView> codings;
    std::vector<QByteArrayView> lengths;
    for (const auto& [name, value] : _head.headers) {
        if (isFieldNamed(name, "transfer-encoding")) {
            coded = true;
            for (QByteArrayView coding : listElements(value))
                codings.push_back(coding);
        } else if (isFieldNamed(name, "content-length")) {
            lengths.push_back(value);
            // Each field must hold an element, so the length is set by the time it is read below.
            if (listElements(value).empty())
                throw Malformed("an empty Content-Length");
        }
    }
    // Chunked coding outranks a Content-Length, and contentLength then stays empty.
    if (coded) {
        // Any other coding would hand the page coded bytes; HTTP/1.0 knows none.
        if (_http10 || codings.size() != 1 || codings[0].compare("chunked", Qt::CaseInsensitive) != 0)
            throw Malformed("a transfer coding other than chunked");
        _phase = Phase::ChunkSize;
        return;
    }
    if (lengths.empty()) {
        _untilClose = true;
        return;
    }
    std::optional<qint64> length;
    for (QByteArrayView field : lengths) {
        for (QByteArrayView element : listElements(field)) {
            // Eighteen digits always fit a qint64. Repeats are accepted if equal: "5, 5" gives 5,
            // "5, 6" is refused.
            if (element.size() > 18 || !std::all_of(element.begin(), element.end(), isAsciiDigit))
                throw Malformed("a Content-Length that is not a length");
            const qint64 value = element.toLongLong();
            if (length && *length != value)
                throw Malformed("Content-Length fields that differ");
            length = value;
        }
    }
    _head.contentLength = length;
    _remaining = *length;
}

// chunk-size [ chunk-ext ]; the extensions are of no use here and only checked for what
// no line may hold.
void HttpResponseReader::_chunkSize(QByteArrayView line)
{
    qsizetype digits = 0;
    qint64 size = 0;
    for (; digits < line.size() && hexDigitValue(line[digits]) >= 0; ++digits) {
        // Tested before multiplying: up to this bound, size * 16 + 15 still fits. "1a;x" gives 1 *
        // 16 + 10 = 26.
        if (size > (std::numeric_limits<qint64>::max() >> 4))
            throw Malformed("a chunk size out of range");
        size = size * 16 + hexDigitValue(line[digits]);
    }
    const QByteArrayView extensions = trimmedBlanks(line.sliced(digits));
    if (digits == 0 || (!extensions.isEmpty() && extensions.front() != ';') || holdsControl(extensions))
        throw Malformed("a chunk without a valid size line");
    _remaining = size;
    // A chunk of size 0 is the last one; the trailer section follows it.
    _phase = size == 0 ? Phase::Trailers : Phase::ChunkData;
}

QByteArray HttpResponseReader::_take(qint64 most)
{
    // Callers make sure that something is buffered, so a piece is never empty. It is a copy and
    // outlives the next feed.
    const qsizetype n = qsizetype(std::min<qint64>({most, qint64(_maxPiece), qint64(buffered())}));
    QByteArray piece = _in.mid(_at, n);
    _at += n;
    return piece;
}

HttpResponseReader::Step HttpResponseReader::nextPiece(QByteArray& piece)
{
    for (;;) {
        switch (_phase) {
        case Phase::StatusLine:
        case Phase::Fields:
            if (!takeHead())
                return Step::NeedInput;
            break;
        case Phase::Body:
            // Without a declared length the close is the regular end, not an error.
            if (_untilClose) {
                if (buffered() > 0) {
                    piece = _take(_maxPiece);
                    return Step::Piece;
                }
                if (!_finished)
                    return Step::NeedInput;
                _phase = Phase::Done;
                return Step::End;
            }
            if (_remaining == 0) {
                _phase = Phase::Done;
                return Step::End;
            }
            // A declared body is read like one chunk. With 10 bytes and pieces of at most 4, fully
            // buffered, it gives 4, 4 and 2, then End on the next call.
            [[fallthrough]];
        case Phase::ChunkData:
            if (buffered() > 0) {
                piece = _take(_remaining);
                _remaining -= piece.size();
                if (_phase == Phase::ChunkData && _remaining == 0)
                    _phase = Phase::ChunkEnd;
                return Step::Piece;
            }
            // Bytes were still due, so this close cuts the body short.
            if (_finished)
                _endedEarly();
            return Step::NeedInput;
        case Phase::ChunkSize: {
            qsizetype used = 0;
            const std::optional<QByteArrayView> line = _line(&used, kMaxHeadBytes);
            if (!line)
                return Step::NeedInput;
            _chunkSize(*line);
            break;
        }
        case Phase::ChunkEnd: {
            qsizetype used = 0;
            // Two bytes leave room for just CRLF or LF; surplus chunk data fails on the limit or
            // on the test below.
            const std::optional<QByteArrayView> line = _line(&used, 2);
            if (!line)
                return Step::NeedInput;
            if (!line->isEmpty())
                throw Malformed("a chunk longer than its size");
            _phase = Phase::ChunkSize;
            break;
        }
        case Phase::Trailers: {
            // Counted in a member, unlike the chunk lines, so the limit covers all trailer lines
            // together.
            const std::optional<QByteArrayView> line = _line(&_trailerBytes, kMaxHeadBytes);
            if (!line)
                return Step::NeedInput;
            if (line->isEmpty()) {
                _phase = Phase::Done;
                return Step::End;
            }
            _fieldLine(*line, nullptr);
            break;
        }
        case Phase::Done:
            return Step::End;
        }
    }
}
