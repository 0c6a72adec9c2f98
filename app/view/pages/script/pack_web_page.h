#pragma once
// The web engine side of a pack page: a sandboxed page with the two handlers "packHost" and
// "packApi". The engine lives in a library of its own (packwebview.so beside app.so),
// loaded the first time a pack page opens, so the application starts without it.
#include <functional>
#include <memory>
#include <optional>

#include <QObject>
#include <QString>

class QWidget;

class PackWebPage : public QObject {
    Q_OBJECT
public:
    // Called once with the failure text of the evaluation, or none when it ran.
    using ScriptDone = std::function<void(std::optional<QString> failure)>;
    // Keeps a report counted as held by the host until its last copy goes (on the UI thread).
    using MessageHold = std::shared_ptr<const void>;

    // The view to place on screen; owned by the page object.
    virtual QWidget* view() const = 0;
    // Shows the HTML text (UTF-8, "text/html"), under an address of its own that nothing is
    // fetched from, with the style sheet documentStyles in its document from the document's
    // start, ahead of the page's own scripts (the font faces: a megabyte of data URLs that
    // stay out of the text, which the engine gets inside the address of the load). Until
    // closeNavigation() only the load of that text may navigate; afterwards every
    // navigation is cancelled and the page goes on.
    virtual void setContent(const QString& html, const QString& documentStyles) = 0;
    virtual void closeNavigation() = 0;
    // Runs a script in the page, at global scope; done gets its exception's text, if any.
    virtual void evaluate(const QString& script, ScriptDone done) = 0;
    // Calls the page's function (an expression) with two arguments: the value of valueJson
    // (compact JSON, UTF-8) and text (UTF-8) as it stands; done as for evaluate. The page
    // reads both as a file that the engine fetches off the UI thread, and never scans the
    // text as a script: the pack's body travels this way, and the UI thread neither copies
    // nor converts it.
    virtual void evaluateCall(const QString& function, QByteArray valueJson, QByteArray text, ScriptDone done) = 0;
    // Answers one "packApi" call with the reply's JSON text.
    virtual void answerApi(qint64 callId, const QString& replyJson) = 0;

    // Loads the library on first use; throws std::runtime_error("WEBVIEW2_MISSING") when
    // it cannot be loaded.
    static PackWebPage* create(QWidget* parent);
    // Whether create() has loaded the library in this process.
    static bool engineLoaded();

    // When the engine is made ready ahead of the first page, so that the page does not wait
    // for the engine's start: never; once the window's first frame is out (the Scripts page
    // is made then); or when the Scripts page first shows. Never unless the program sets
    // it, so a test that shows the Scripts page starts no engine.
    enum class Prewarm { never, afterFirstFrame, withScriptsPage };
    static void setPrewarm(Prewarm when);
    static Prewarm prewarmWhen();
    // The setting the developer variable QUORVANE_PACK_PREWARM gives ("never",
    // "first-frame", "scripts-page"), else fallback.
    static Prewarm prewarmFromEnvironment(Prewarm fallback);
    // Starts making ready, once per process, what every first page waits for: the font
    // faces, the library, the engine's start with the pack profile (two steps), and the
    // faces as the script a page's document runs; one step per turn of the event loop, so
    // that input is handled between them. It opens no page and runs nothing of a pack; a
    // page made meanwhile does the rest itself. A failure is left for create() to report.
    static void prewarm();
    // Where prewarm() is: not started, running its steps, done, given up (the library
    // cannot be loaded), or stopped at the program's quit.
    enum class PrewarmState { idle, running, ready, failed, stopped };
    static PrewarmState prewarmState();
    // At quit: the steps not taken yet are not taken. A program on its way out needs no
    // engine, and a start of it would hold the loop that lets the work in flight end.
    static void stopPrewarm();
    // The library's file beside app.so; another name (tests: one that is missing) takes
    // effect at the next create().
    static constexpr const char* kLibraryFile = "packwebview.so";
    static void setLibraryFile(const QString& fileName);

    // The largest handler message the page may send, and the largest reply it is given.
    static constexpr qsizetype kMaxMessageChars = 24 * 1024 * 1024;
    // What the host holds of a page's messages at once, taken and not yet answered: a
    // request that would take it past this is answered "BUSY" unread (the page keeps its
    // messages until the host takes them).
    static constexpr qsizetype kMaxWaitingChars = 32 * 1024 * 1024;

Q_SIGNALS:
    void loadFinished();
    void loadFailed(const QString& description);
    void processTerminated();
    // One call of "packHost" / "packApi": the JSON text of the call's argument list. A report
    // counts against what the host holds while its receiver keeps the hold (until it has
    // read and acted on it), a request until it is answered.
    void hostMessage(const QString& argumentsJson, const PackWebPage::MessageHold& hold);
    void apiRequest(qint64 callId, const QString& argumentsJson);

protected:
    explicit PackWebPage(QObject* parent) : QObject(parent) {}
};

// The entry points the library exports: a page; the engine's start with the pack profile,
// one step a call (true once it has started); the script made that gives every page's
// document its style sheet.
extern "C" {
using PackWebPageFactory = PackWebPage* (*)(QWidget* parent);
using PackWebEngineStart = bool (*)();
using PackWebPageStylesPrepare = void (*)(const QString& documentStyles);
}
inline constexpr const char* kPackWebPageFactoryName = "quorvaneCreatePackWebPage";
inline constexpr const char* kPackWebEngineStartName = "quorvaneStartPackWebEngine";
inline constexpr const char* kPackWebPageStylesPrepareName = "quorvanePreparePackPageStyles";
