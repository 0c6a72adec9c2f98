#pragma once
// Reads one HTTP/1.x answer from the bytes of its connection, without a socket of its own,
// so that any byte sequence can be tried on it: the status line and the header fields
// (each field as it came), interim 1xx answers skipped, then the body as the answer frames
// it (none, chunked, a declared length, or up to the close), handed out in pieces of a
// bounded size. Between two feeds it holds at most an unfinished line of the head or of
// the chunk framing; body bytes go out as soon as they are fed.
#include <optional>
#include <stdexcept>
#include <utility>
#include <vector>

#include <QByteArray>
#include <QByteArrayView>

class HttpResponseReader {
public:
    using Headers = std::vector<std::pair<QByteArray, QByteArray>>;

    // The answer breaks HTTP/1.1's rules, or the connection ended before it was complete.
    class Malformed : public std::runtime_error {
    public:
        using std::runtime_error::runtime_error;
    };

    struct Head {
        int status = 0;
        Headers headers; // one entry per field, as received; values without surrounding white space
        std::optional<qint64> contentLength; // the declared length of the body that follows
    };

    enum class Step { NeedInput, Piece, End };

    // The most bytes of the answer's head, interim answers included, and likewise of a
    // chunked body's trailer section; a line of the chunk framing gets no more either.
    static constexpr qsizetype kMaxHeadBytes = 64 * 1024;

    // headRequest: the answer to HEAD, which has no body whatever it declares.
    HttpResponseReader(bool headRequest, qsizetype maxPiece);

    // Bytes as they came from the connection.
    void feed(QByteArrayView bytes);
    // The connection ended: no more bytes come.
    void finish();

    // The head, once, when it is complete; none while more input is needed.
    std::optional<Head> takeHead();
    // After the head: the next piece of the body (1 to maxPiece bytes), or the need for
    // more input, or the end of the body.
    Step nextPiece(QByteArray& piece);

    // Bytes fed and not yet used.
    qsizetype buffered() const { return _in.size() - _at; }

private:
    enum class Phase { StatusLine, Fields, Body, ChunkSize, ChunkData, ChunkEnd, Trailers, Done };

    std::optional<QByteArrayView> _line(qsizetype* used, qsizetype limit);
    void _statusLine(QByteArrayView line);
    void _fieldLine(QByteArrayView line, Headers* into);
    void _frameBody();
    void _chunkSize(QByteArrayView line);
    QByteArray _take(qint64 most);
    [[noreturn]] void _endedEarly() const;

    const bool _headRequest;
    const qsizetype _maxPiece;
    QByteArray _in;
    qsizetype _at = 0;      // first byte not yet used
    qsizetype _scanned = 0; // bytes after _at searched for a line end without finding one
    bool _finished = false;
    Phase _phase = Phase::StatusLine;
    bool _http10 = false;
    bool _untilClose = false;
    qsizetype _headBytes = 0;
    qsizetype _trailerBytes = 0;
    qint64 _remaining = 0; // of the declared body or of the current chunk
    Head _head;
    bool _headTaken = false;
};
