/*
 * Formats log records, hides private arguments in the text that is persisted, and sends each
 * record to the systemd journal, or to stderr when the journal cannot take it. It then hands the
 * record to every registered capture sink. write renders the format twice through render, once
 * redacted and once revealed, builds a Record, persists it, then calls the sinks in id order while
 * holding the registry mutex. The sink registry and the journal probe are function-local statics
 * shared by every thread.
 */
#include "Log.h"

#include "BuildInfo.h"

#include <QMutex>
#include <QMutexLocker>

#include <systemd/sd-journal.h>

#include <cstdio>
#include <map>
#include <sys/stat.h>

namespace Log {
namespace {

// nextId only ever increments, so removing a stale id cannot remove a later sink. The map orders
// sinks by id, which is the order write calls them.
struct SinkRegistry {
    QMutex mutex;
    std::map<int, Sink> sinks;
    int nextId = 1;
};

SinkRegistry &registry() {
    static SinkRegistry instance;
    return instance;
}

// The socket is probed once per process. If the journal was unreachable at the first call, every
// later record goes to stderr.
bool journalReachable() {
    static const bool reachable = [] {
        struct stat info {};
        return ::stat("/run/systemd/journal/socket", &info) == 0;
    }();
    return reachable;
}

// These are the syslog priorities for debug, info and err, sent as the journal's PRIORITY field.
// The trailing return covers values outside the enum.
int syslogPriority(Level level) {
    switch (level) {
    case Level::Debug:
        return 7;
    case Level::Info:
        return 6;
    case Level::Error:
        return 3;
    }
    return 6;
}

const char *levelName(Level level) {
    switch (level) {
    case Level::Debug:
        return "debug";
    case Level::Info:
        return "info";
    case Level::Error:
        return "error";
    }
    return "info";
}

// Floating conversions reuse the written directive, so "%.2f" with 3.14159 gives "3.14". Otherwise
// integral values print whole ("42") and non-integral ones use QString::number's default
// precision. An empty directive counts as 'd'.
QString renderNumber(const Value &value, const QByteArray &directive) {
    const char conversion = directive.isEmpty() ? 'd' : directive.back();
    if (conversion == 'f' || conversion == 'g' || conversion == 'e')
        return QString::asprintf(("%" + directive).constData(), value.number());
    if (value.isIntegral())
        return QString::number(static_cast<long long>(value.number()));
    return QString::number(value.number());
}

void persist(const Record &record) {
    const QByteArray message = record.persistedText.toUtf8();
    if (journalReachable()) {
        const QByteArray category = record.category.toUtf8();
        const QByteArray subsystem = record.subsystem.toUtf8();
        if (sd_journal_send("MESSAGE=%s", message.constData(), "PRIORITY=%i",
                            syslogPriority(record.level), "SYSLOG_IDENTIFIER=tallowmere",
                            "TALLOWMERE_SUBSYSTEM=%s", subsystem.constData(),
                            "TALLOWMERE_CATEGORY=%s", category.constData(), nullptr) >= 0)
            return;
    }
    // Reached when the journal socket is missing or sd_journal_send returns a negative error, so
    // the message still appears somewhere.
    std::fprintf(stderr, "[%s] %s: %s\n", levelName(record.level),
                 record.category.toUtf8().constData(), message.constData());
}

} // namespace

QString render(const char *format, std::span<const Value> args, bool reveal) {
    QString out;
    auto next = args.begin();
    const QByteArray fmt(format);
    // Each conversion consumes the next argument in order. Extra arguments are ignored, and
    // conversions beyond the arguments print "<missing>".
    for (qsizetype i = 0; i < fmt.size(); ++i) {
        const char c = fmt[i];
        if (c != '%') {
            // Collect a run of plain bytes so multi-byte UTF-8 stays intact.
            const qsizetype end = fmt.indexOf('%', i);
            const qsizetype stop = end < 0 ? fmt.size() : end;
            out += QString::fromUtf8(fmt.mid(i, stop - i));
            i = stop - 1;
            continue;
        }
        // "%%" emits one literal percent sign and consumes no argument.
        if (i + 1 < fmt.size() && fmt[i + 1] == '%') {
            out += QLatin1Char('%');
            ++i;
            continue;
        }
        qsizetype j = i + 1;
        QByteArray privacy;
        // An unterminated '{' sets no privacy and is kept as part of the directive, so the default
        // privacy applies.
        if (j < fmt.size() && fmt[j] == '{') {
            const qsizetype close = fmt.indexOf('}', j);
            if (close > j) {
                privacy = fmt.mid(j + 1, close - j - 1);
                j = close + 1;
            }
        }
        QByteArray directive;
        // Flags, width, precision and length bytes accumulate until a conversion letter. For
        // "%{public}.3f" the privacy is "public" and the directive ".3f".
        while (j < fmt.size() && !QByteArray("sdiufgxe@").contains(fmt[j]))
            directive += fmt[j++];
        // At the end of the format with no conversion letter, the partial directive still consumes
        // an argument.
        if (j < fmt.size())
            directive += fmt[j];
        i = j;
        if (next == args.end()) {
            out += QStringLiteral("<missing>");
            continue;
        }
        const Value &value = *next++;
        // Numbers are shown unless marked private; everything else is shown only when marked
        // public. So "%s" hides text while "%d" shows 5.
        const bool isPublic = value.isNumber() ? privacy != "private" : privacy == "public";
        if (!isPublic && !reveal) {
            out += QStringLiteral("<private>");
            continue;
        }
        QByteArray numberDirective = directive;
        // Every number is held as a double, so length modifiers are dropped: "%lf" becomes "%f"
        // and "%ld" becomes "%d".
        numberDirective.replace("l", "");
        out += value.isNumber() ? renderNumber(value, numberDirective) : value.text();
    }
    return out;
}

int addSink(Sink sink) {
    auto &r = registry();
    QMutexLocker lock(&r.mutex);
    const int id = r.nextId++;
    r.sinks.emplace(id, std::move(sink));
    return id;
}

void removeSink(int id) {
    auto &r = registry();
    QMutexLocker lock(&r.mutex);
    r.sinks.erase(id);
}

// Sinks run while the registry mutex is held, so a sink that calls addSink or removeSink would
// block on that mutex.
void write(Level level, const QString &category, const char *format, std::span<const Value> args) {
    const Record record{QString::fromUtf8(BuildInfo::applicationId), category, level,
                        render(format, args, false), render(format, args, true)};
    persist(record);
    auto &r = registry();
    QMutexLocker lock(&r.mutex);
    for (const auto &[id, sink] : r.sinks)
        sink(record);
}

} // namespace Log
