#pragma once

#include <QString>

#include <functional>
#include <initializer_list>
#include <span>
#include <type_traits>

// Category loggers in the style of a unified system log. Formats use printf-like
// conversions; strings ("%s", "%@") keep the default privacy unless written
// "%{public}s", numbers are public unless written "%{private}d". The persisted line
// shows a private value as "<private>".
namespace Log {

enum class Level { Debug, Info, Error };

struct Record {
    QString subsystem;
    QString category;
    Level level;
    QString persistedText; // as written to the journal: private values redacted
    QString revealedText;  // every value shown; only ever handed to capture sinks
};

// One formatted argument. Converting constructors keep the call sites short.
class Value {
  public:
    Value(const QString &text)
        : m_text(text) {}
    Value(const char *text)
        : m_text(QString::fromUtf8(text)) {}
    Value(const std::string &text)
        : m_text(QString::fromStdString(text)) {}
    template <typename T, std::enable_if_t<std::is_arithmetic_v<T>, int> = 0>
    Value(T number)
        : m_isNumber(true)
        , m_number(static_cast<double>(number))
        , m_isIntegral(std::is_integral_v<T>) {}

    bool isNumber() const { return m_isNumber; }
    bool isIntegral() const { return m_isIntegral; }
    double number() const { return m_number; }
    const QString &text() const { return m_text; }

  private:
    QString m_text;
    bool m_isNumber = false;
    double m_number = 0;
    bool m_isIntegral = false;
};

using Sink = std::function<void(const Record &)>;

// Renders one format with its arguments. `reveal` shows private values too.
QString render(const char *format, std::span<const Value> args, bool reveal);

// Capture sinks see every record in addition to the persisted output. Returns an id
// for removeSink. Used by tests.
int addSink(Sink sink);
void removeSink(int id);

void write(Level level, const QString &category, const char *format, std::span<const Value> args);

} // namespace Log

class Logger final {
  public:
    explicit Logger(QString category)
        : m_category(std::move(category)) {}

    const QString &category() const { return m_category; }

    void debug(const char *format, std::initializer_list<Log::Value> args = {}) const {
        Log::write(Log::Level::Debug, m_category, format, {args.begin(), args.size()});
    }
    void info(const char *format, std::initializer_list<Log::Value> args = {}) const {
        Log::write(Log::Level::Info, m_category, format, {args.begin(), args.size()});
    }
    void error(const char *format, std::initializer_list<Log::Value> args = {}) const {
        Log::write(Log::Level::Error, m_category, format, {args.begin(), args.size()});
    }

  private:
    QString m_category;
};
