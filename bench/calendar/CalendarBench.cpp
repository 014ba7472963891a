#include "CalendarService.h"
#include "EdsCalendarStore.h"
#include "SystemClock.h"

#include <QCoreApplication>
#include <QCoro/QCoroTask>
#include <QDir>
#include <QFile>

#include <benchmark/benchmark.h>

#include <ctime>
#include <memory>
#include <unistd.h>

// 5,000 events in two calendars, 200 of them daily series, spread over the two months
// around now, as a busy work calendar would hold them.
namespace {

constexpr int eventCount = 5000;
constexpr int seriesCount = 200;

QByteArray stamp(const QDateTime &time) {
    return time.toUTC().toString("yyyyMMdd'T'HHmmss'Z'").toLatin1();
}

QByteArray event(int index, const QDateTime &start, bool isDaily) {
    QByteArray text = "BEGIN:VEVENT\r\nUID:bench-" + QByteArray::number(index) +
                      "\r\nSUMMARY:Meeting " + QByteArray::number(index) +
                      "\r\nDTSTART:" + stamp(start) + "\r\nDTEND:" + stamp(start.addSecs(1800)) +
                      "\r\nATTENDEE;CN=Ann:mailto:ann@example.com\r\n"
                      "ATTENDEE:mailto:bob@example.com\r\n"
                      "DESCRIPTION:Agenda and notes for the meeting\r\n"
                      "LOCATION:https://zoom.us/j/" +
                      QByteArray::number(100000 + index) + "\r\n";
    if (isDaily)
        text += "RRULE:FREQ=DAILY\r\n";
    return text + "END:VEVENT\r\n";
}

void writeCalendar(const QString &path, const QByteArray &events) {
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        qFatal("cannot write %s", qPrintable(path));
    file.write("BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Tallowmere bench//EN\r\n" + events +
               "END:VCALENDAR\r\n");
}

void seedCalendars() {
    const QString config = qEnvironmentVariable("XDG_CONFIG_HOME");
    const QString data = qEnvironmentVariable("XDG_DATA_HOME");
    const QDateTime now = QDateTime::currentDateTimeUtc();
    const QDateTime first = now.addDays(-30);
    QByteArray calendars[2];
    for (int i = 0; i < eventCount; ++i) {
        const bool isDaily = i < seriesCount;
        const QDateTime start = isDaily ? first.addSecs(i * 311) // series spread over a day
                                        : first.addSecs(qint64(i) * 60 * 24 * 60 / eventCount * 60);
        calendars[i % 2] += event(i, start, isDaily);
    }
    writeCalendar(data + "/evolution/calendar/system/calendar.ics", calendars[0]);
    QDir().mkpath(config + "/evolution/sources");
    QFile source(config + "/evolution/sources/work.source");
    if (!source.open(QIODevice::WriteOnly))
        qFatal("cannot write the work calendar source");
    source.write("[Data Source]\nDisplayName=Work\nEnabled=true\nParent=local-stub\n\n"
                 "[Calendar]\nBackendName=local\n");
    writeCalendar(data + "/evolution/calendar/work/calendar.ics", calendars[1]);
}

std::shared_ptr<EdsCalendarStore> &store() {
    static std::shared_ptr<EdsCalendarStore> instance;
    return instance;
}

// CPU seconds of the calendar daemons, which do part of every query's work.
double daemonCpuSeconds() {
    const double ticksPerSecond = static_cast<double>(sysconf(_SC_CLK_TCK));
    double seconds = 0;
    for (const QString &pid : QDir("/proc").entryList(QDir::Dirs)) {
        QFile comm("/proc/" + pid + "/comm");
        if (!comm.open(QIODevice::ReadOnly) || !comm.readAll().startsWith("evolution-"))
            continue;
        QFile stat("/proc/" + pid + "/stat");
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        const QByteArray text = stat.readAll();
        // Fields after the command name, which is in parentheses: utime and stime are
        // the 12th and 13th of them.
        const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
        if (fields.size() > 12)
            seconds += (fields[11].toDouble() + fields[12].toDouble()) / ticksPerSecond;
    }
    return seconds;
}

double processCpuSeconds() {
    timespec time{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &time);
    return static_cast<double>(time.tv_sec) + static_cast<double>(time.tv_nsec) / 1e9;
}

// CPU spent here and in the daemons between construction and report().
class CpuMeter final {
  public:
    void report(benchmark::State &state, double checks) const {
        const double own = (processCpuSeconds() - m_ownBefore) / checks;
        const double daemons = (daemonCpuSeconds() - m_daemonsBefore) / checks;
        state.counters["own_cpu_ms"] = own * 1000;
        state.counters["daemon_cpu_ms"] = daemons * 1000;
        state.counters["core_percent_at_30s"] = (own + daemons) / 30.0 * 100.0;
    }

  private:
    const double m_ownBefore = processCpuSeconds();
    const double m_daemonsBefore = daemonCpuSeconds();
};

void BM_UpcomingMeetings(benchmark::State &state) {
    CalendarService service(store(), SystemClock::shared());
    qsizetype found = 0;
    for (auto _ : state) {
        auto task = service.upcomingMeetings(120);
        found = QCoro::waitFor(task).size();
    }
    state.counters["meetings"] = static_cast<double>(found);
}
BENCHMARK(BM_UpcomingMeetings)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_MeetingsOverTwoHours(benchmark::State &state) {
    CalendarService service(store(), SystemClock::shared());
    const QDateTime from = QDateTime::currentDateTimeUtc();
    qsizetype found = 0;
    for (auto _ : state) {
        auto task = service.meetings(from, from.addSecs(7200));
        found = QCoro::waitFor(task).size();
    }
    state.counters["meetings"] = static_cast<double>(found);
}
BENCHMARK(BM_MeetingsOverTwoHours)->Unit(benchmark::kMillisecond)->UseRealTime();

// A span the calendars were not asked about before: each iteration looks at another
// day, as when an old recording is processed.
void BM_MeetingsOverTwoHoursOfAnotherDay(benchmark::State &state) {
    CalendarService service(store(), SystemClock::shared());
    QDateTime from = QDateTime::currentDateTimeUtc().addDays(-20);
    const CpuMeter meter;
    for (auto _ : state) {
        auto task = service.meetings(from, from.addSecs(7200));
        benchmark::DoNotOptimize(QCoro::waitFor(task));
        from = from.addDays(1);
    }
    meter.report(state, static_cast<double>(state.iterations()));
}
BENCHMARK(BM_MeetingsOverTwoHoursOfAnotherDay)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(30);

// One poll's check, with the CPU it costs here and in the daemons, as a share of one
// core when it runs every 30 seconds.
void BM_PollingCheck(benchmark::State &state) {
    CalendarService service(store(), SystemClock::shared());
    const CpuMeter meter;
    for (auto _ : state) {
        auto task = service.upcomingMeetings(120);
        benchmark::DoNotOptimize(QCoro::waitFor(task));
    }
    meter.report(state, static_cast<double>(state.iterations()));
}
BENCHMARK(BM_PollingCheck)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(200);

// Real timers, but a time of day that a poll moves on by 30 s.
class SteppedClock final : public Clock {
  public:
    QDateTime now() const override { return m_now; }
    std::chrono::steady_clock::time_point monotonicNow() const override {
        return SystemClock::shared().monotonicNow();
    }
    TimerHandle startTimer(std::chrono::milliseconds interval, bool repeating,
                           std::function<void()> onTimeout) override {
        return SystemClock::shared().startTimer(interval, repeating, std::move(onTimeout));
    }
    void step() { m_now = m_now.addSecs(30); }

  private:
    QDateTime m_now = QDateTime::currentDateTimeUtc();
};

// A whole day of polls every 30 s, so whatever a poll costs now and then (such as
// reading the calendars again as the day moves on) is spread over the polls.
void BM_PollingThroughADay(benchmark::State &state) {
    SteppedClock clock;
    CalendarService service(store(), clock);
    const CpuMeter meter;
    for (auto _ : state) {
        auto task = service.upcomingMeetings(120);
        benchmark::DoNotOptimize(QCoro::waitFor(task));
        clock.step();
    }
    meter.report(state, static_cast<double>(state.iterations()));
}
BENCHMARK(BM_PollingThroughADay)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2880);

} // namespace

int main(int argc, char **argv) {
    QCoreApplication app(argc, argv);
    if (!qEnvironmentVariableIsSet("TALLOWMERE_SESSION_BUS"))
        qFatal("run through bench/calendar/run: it needs a private calendar daemon");
    seedCalendars();
    store() = std::make_shared<EdsCalendarStore>(SystemClock::shared(), std::chrono::seconds(30));
    auto access = store()->requestAccess();
    if (!QCoro::waitFor(access).granted)
        qFatal("the calendar daemon did not grant access");
    // The first query connects the calendars and loads them; the figures are for polling.
    auto warmUp = store()->events(QDateTime::currentDateTimeUtc(),
                                  QDateTime::currentDateTimeUtc().addSecs(60));
    QCoro::waitFor(warmUp);

    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    store().reset();
    return 0;
}
