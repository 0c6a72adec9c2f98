#pragma once
// The web engine's command line as the engine itself reads it, so that the switches that
// leave pack pages no network win over whatever the user passes. The engine takes its
// words from QTWEBENGINE_CHROMIUM_FLAGS (split on blanks, double quotes grouping), or else
// from the program's arguments after --webEngineArgs; each word, trimmed, is a switch when
// it starts with "--" or "-" (also "/" on Windows) and is more than that, named up to the
// first "=", its value after it; a later switch of a name replaces an earlier one, and a
// lone "--" makes every word after it a plain argument.
#include <map>
#include <optional>

#include <QString>
#include <QStringList>

class PackEngineSwitches {
public:
    // QTWEBENGINE_CHROMIUM_FLAGS's text in words, as the engine splits it.
    static QStringList splitFlags(const QString& text);
    // The text the engine splits back into these words. A word with a double quote cannot
    // be written so and is left out.
    static QString joinFlags(const QStringList& words);
    // The switches the engine takes from these words: name, then value (empty when none).
    static std::map<QString, QString> effective(const QStringList& words);
    // A switch's name as the engine keys it, or none when the word is no switch.
    static std::optional<QString> switchName(const QString& word);
    // The given words without the switches that take the engine's proxy away, whatever
    // their spelling, and with ours after all other switches (before a lone "--"), where
    // they win over any of the same name.
    static QStringList closed(const QStringList& given, const QStringList& ours);
    // Whether these words leave the engine the given switches' values and none of the
    // switches that would take its proxy away.
    static bool holds(const QStringList& words, const QStringList& ours);
};
