// The reader of a pack request's HTTP answer, on any bytes cut into pieces of any size, and
// on answers built from the input (interim answers, fields with white space around their
// values, a body with a length, chunked with extensions and trailers, or up to the close).
// Beyond "no crash":
// - fed in pieces, it comes to the same head, body and verdict as fed all at once;
// - a body piece is never empty nor longer than the piece size it was given; when it asks
//   for more bytes it holds less than a head's cap, and after the end it never asks again;
// - a body with a declared length is that long;
// - a built answer gives back its status, its fields as sent (values without the white
//   space around them) and its body exactly as encoded.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <random>
#include <string>

#include <fuzzer/FuzzedDataProvider.h>

#include "fuzz_support.h"
#include "network/http_response_reader.h"
#include "network/pack_http_client.h"

namespace {
using Reader = HttpResponseReader;

struct Outcome {
    bool failed = false;
    std::optional<Reader::Head> head;
    QByteArray body;
};

// Reads the whole answer, feeding it in pieces of the sizes nextSize gives.
template<typename NextSize>
Outcome readAnswer(const QByteArray& bytes, bool headRequest, qsizetype maxPiece, NextSize nextSize)
{
    Reader reader(headRequest, maxPiece);
    qsizetype at = 0;
    bool finished = false;
    const auto more = [&] {
        fuzz::require(reader.buffered() < Reader::kMaxHeadBytes, "less than a head's cap held when asking for more");
        fuzz::require(!finished, "no request for bytes after the end");
        if (at == bytes.size()) {
            reader.finish();
            finished = true;
            return;
        }
        const qsizetype n = std::min<qsizetype>(nextSize(), bytes.size() - at);
        reader.feed(QByteArrayView(bytes).sliced(at, n));
        at += n;
    };
    Outcome outcome;
    try {
        while (!(outcome.head = reader.takeHead()))
            more();
        for (;;) {
            QByteArray piece;
            const Reader::Step step = reader.nextPiece(piece);
            if (step == Reader::Step::End)
                break;
            if (step == Reader::Step::NeedInput) {
                more();
                continue;
            }
            fuzz::require(!piece.isEmpty() && piece.size() <= maxPiece, "body pieces of 1 to the piece size bytes");
            outcome.body += piece;
        }
    } catch (const Reader::Malformed&) {
        outcome.failed = true;
    }
    return outcome;
}

bool sameOutcome(const Outcome& a, const Outcome& b)
{
    if (a.failed || b.failed)
        return a.failed == b.failed;
    return a.head->status == b.head->status && a.head->headers == b.head->headers
        && a.head->contentLength == b.head->contentLength && a.body == b.body;
}

QByteArray tokenOf(const std::string& text)
{
    static const char kTchars[] = "!#$%&'*+-.^_`|~0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
    QByteArray token;
    for (const char c : text)
        token += kTchars[static_cast<unsigned char>(c) % (sizeof kTchars - 1)];
    return token.isEmpty() ? QByteArray("X") : token;
}

// A field value: visible characters, spaces, tabs and bytes above ASCII.
QByteArray fieldValueOf(const std::string& text)
{
    QByteArray value;
    for (const char c : text) {
        const auto u = static_cast<unsigned char>(c);
        value += (u < 0x20 && c != '\t') || u == 0x7F ? 'v' : c;
    }
    return value;
}

QByteArray trimmedBlanks(QByteArray value)
{
    while (!value.isEmpty() && (value.front() == ' ' || value.front() == '\t'))
        value.remove(0, 1);
    while (!value.isEmpty() && (value.back() == ' ' || value.back() == '\t'))
        value.chop(1);
    return value;
}

struct Built {
    QByteArray bytes;
    int status = 200;
    Reader::Headers headers;
    std::optional<qint64> contentLength;
    QByteArray body;
};

Built buildAnswer(FuzzedDataProvider& input, bool headRequest, std::minstd_rand& random)
{
    static const char* const kBlanks[] = {"", " ", "\t", "  \t "};
    static const int kInterim[] = {100, 102, 103};
    const QByteArray eol = input.ConsumeBool() ? "\n" : "\r\n";
    Built built;
    for (int interim = input.ConsumeIntegralInRange(0, 2); interim > 0; --interim) {
        built.bytes += "HTTP/1.1 " + QByteArray::number(input.PickValueInArray(kInterim)) + " Wait" + eol;
        if (input.ConsumeBool())
            built.bytes += "Link: </style.css>; rel=preload" + eol;
        built.bytes += eol;
    }
    built.status = input.ConsumeIntegralInRange(200, 599);
    if (built.status == 204 || built.status == 304)
        built.status = 200;
    const bool http10 = input.ConsumeBool();
    int framing = input.ConsumeIntegralInRange(0, 2); // a length, chunked, up to the close
    if (http10 && framing == 1)
        framing = 0;
    built.bytes += (http10 ? "HTTP/1.0 " : "HTTP/1.1 ") + QByteArray::number(built.status);
    if (input.ConsumeBool())
        built.bytes += " Some Reason";
    built.bytes += eol;
    for (int fields = input.ConsumeIntegralInRange(0, 6); fields > 0; --fields) {
        QByteArray name = tokenOf(input.ConsumeRandomLengthString(16));
        if (name.compare("content-length", Qt::CaseInsensitive) == 0
            || name.compare("transfer-encoding", Qt::CaseInsensitive) == 0)
            name.prepend("X-");
        const QByteArray value = input.PickValueInArray(kBlanks) + fieldValueOf(input.ConsumeRandomLengthString(256))
            + input.PickValueInArray(kBlanks);
        built.bytes += name + ":" + value + eol;
        built.headers.emplace_back(name, trimmedBlanks(value));
    }
    const bool trailers = input.ConsumeBool();
    const QByteArray body = QByteArray::fromStdString(input.ConsumeRemainingBytesAsString());
    if (framing == 0) {
        built.bytes += "Content-Length: " + QByteArray::number(body.size()) + eol;
        built.headers.emplace_back("Content-Length", QByteArray::number(body.size()));
        if (!headRequest)
            built.contentLength = body.size();
    } else if (framing == 1) {
        built.bytes += "Transfer-Encoding: chunked" + eol;
        built.headers.emplace_back("Transfer-Encoding", "chunked");
    }
    built.bytes += eol;
    if (headRequest)
        return built;
    built.body = body;
    if (framing != 1) {
        built.bytes += body;
        return built;
    }
    for (qsizetype at = 0; at < body.size();) {
        const qsizetype size = std::min<qsizetype>(1 + random() % 9000, body.size() - at);
        QByteArray line = QByteArray::number(size, 16);
        if (random() % 2)
            line = line.toUpper();
        if (random() % 3 == 0)
            line += " ; ext=\"v\";flag";
        built.bytes += line + eol + body.mid(at, size) + eol;
        at += size;
    }
    built.bytes += "0" + eol;
    if (trailers)
        built.bytes += "X-Checksum: 1" + eol + "X-More:" + eol;
    built.bytes += eol;
    return built;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    FuzzedDataProvider input(data, size);
    const bool structured = input.ConsumeBool();
    const bool headRequest = input.ConsumeBool();
    const auto maxPiece = input.ConsumeIntegralInRange<qsizetype>(1, PackHttpClient::kChunkBytes);
    const auto largestFeed = input.ConsumeIntegralInRange<qsizetype>(1, 1 << 17);
    std::minstd_rand random(input.ConsumeIntegral<std::uint32_t>());
    const auto nextSize = [&random, largestFeed] { return qsizetype(1 + random() % std::uint32_t(largestFeed)); };

    std::optional<Built> built;
    QByteArray bytes;
    if (structured) {
        built = buildAnswer(input, headRequest, random);
        bytes = built->bytes;
    } else {
        bytes = QByteArray::fromStdString(input.ConsumeRemainingBytesAsString());
    }

    const Outcome pieces = readAnswer(bytes, headRequest, maxPiece, nextSize);
    const Outcome whole = readAnswer(bytes, headRequest, maxPiece, [&bytes] { return bytes.size(); });
    fuzz::require(sameOutcome(pieces, whole), "the same answer however it is cut");
    if (!pieces.failed && pieces.head->contentLength)
        fuzz::require(pieces.body.size() == *pieces.head->contentLength, "a body as long as declared");
    if (built) {
        fuzz::require(!pieces.failed, "a well-formed answer is read");
        fuzz::require(pieces.head->status == built->status, "its status");
        fuzz::require(pieces.head->headers == built->headers, "its fields as sent, one entry each");
        fuzz::require(pieces.head->contentLength == built->contentLength, "its declared length");
        fuzz::require(pieces.body == built->body, "its body as encoded");
    }
    return 0;
}
