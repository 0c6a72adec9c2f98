#include "pack_engine_switches.h"

#include <algorithm>
#include <iterator>
#include <optional>

namespace {
// Given switches that would take the proxy away: the engine takes any of these over a
// proxy server, wherever it comes. The names are compared without regard to case: on
// Windows the engine lowers them, elsewhere another case names no switch the engine knows,
// and leaving out such a word changes nothing.
const char* const kEngineProxyOverrides[] = {"no-proxy-server", "proxy-pac-url", "proxy-auto-detect"};

const QLatin1String kSwitchTerminator("--");

bool isEngineBlank(QChar c)
{
    return c == u' ' || c == u'\t' || c == u'\n' || c == u'\v' || c == u'\f' || c == u'\r';
}

QString engineTrimmed(const QString& word)
{
    qsizetype begin = 0;
    qsizetype end = word.size();
    while (begin < end && isEngineBlank(word[begin]))
        ++begin;
    while (end > begin && isEngineBlank(word[end - 1]))
        --end;
    return word.mid(begin, end - begin);
}

qsizetype switchPrefixLength(const QString& word)
{
    if (word.startsWith(QLatin1String("--")))
        return 2;
    if (word.startsWith(u'-'))
        return 1;
#ifdef Q_OS_WIN
    if (word.startsWith(u'/'))
        return 1;
#endif
    return 0;
}

bool overridesEngineProxy(const QString& name)
{
    return std::any_of(std::begin(kEngineProxyOverrides), std::end(kEngineProxyOverrides),
                       [&](const char* override) { return name.compare(QLatin1String(override), Qt::CaseInsensitive) == 0; });
}
} // namespace

QStringList PackEngineSwitches::splitFlags(const QString& text)
{
    // Blanks part the words, except between double quotes; the quotes themselves are dropped
    // and an empty word is none.
    QStringList words;
    QString word;
    bool quoted = false;
    for (const QChar c : text) {
        if (c == u'"')
            quoted = !quoted;
        else if (c == u' ' && !quoted) {
            if (!word.isEmpty())
                words.append(word);
            word.clear();
        } else
            word += c;
    }
    if (!word.isEmpty())
        words.append(word);
    return words;
}

QString PackEngineSwitches::joinFlags(const QStringList& words)
{
    QStringList written;
    for (const QString& word : words) {
        if (word.isEmpty() || word.contains(u'"'))
            continue;
        written.append(word.contains(u' ') ? QLatin1Char('"') + word + QLatin1Char('"') : word);
    }
    return written.join(QLatin1Char(' '));
}

std::optional<QString> PackEngineSwitches::switchName(const QString& word)
{
    const QString trimmed = engineTrimmed(word);
    const qsizetype prefix = switchPrefixLength(trimmed);
    if (prefix == 0 || prefix == trimmed.size())
        return std::nullopt;
    const qsizetype equals = trimmed.indexOf(u'=');
    QString name = trimmed.mid(prefix, equals < 0 ? -1 : equals - prefix);
#ifdef Q_OS_WIN
    name = name.toLower();
#endif
    return name;
}

std::map<QString, QString> PackEngineSwitches::effective(const QStringList& words)
{
    std::map<QString, QString> switches;
    for (const QString& word : words) {
        if (engineTrimmed(word) == kSwitchTerminator)
            break;
        if (const std::optional<QString> name = switchName(word)) {
            const QString trimmed = engineTrimmed(word);
            const qsizetype equals = trimmed.indexOf(u'=');
            switches[*name] = equals < 0 ? QString() : trimmed.mid(equals + 1);
        }
    }
    return switches;
}

QStringList PackEngineSwitches::closed(const QStringList& given, const QStringList& ours)
{
    QStringList words;
    qsizetype index = 0;
    for (; index < given.size(); ++index) {
        const QString& word = given[index];
        if (engineTrimmed(word) == kSwitchTerminator)
            break;
        const std::optional<QString> name = switchName(word);
        if (name && overridesEngineProxy(*name))
            continue;
        words.append(word);
    }
    words.append(ours);
    // What follows a lone "--" is plain arguments to the engine: it stays so.
    words.append(given.mid(index));
    return words;
}

bool PackEngineSwitches::holds(const QStringList& words, const QStringList& ours)
{
    const std::map<QString, QString> taken = effective(words);
    if (std::any_of(taken.begin(), taken.end(), [](const auto& entry) { return overridesEngineProxy(entry.first); }))
        return false;
    const std::map<QString, QString> wanted = effective(ours);
    return std::all_of(wanted.begin(), wanted.end(), [&](const auto& entry) {
        const auto found = taken.find(entry.first);
        return found != taken.end() && found->second == entry.second;
    });
}
