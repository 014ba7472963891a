#include "MenuBarExtra.h"
#include "MenuBarLabel.h"

#include "DesktopSupport.h"
#include "Legibility.h"
#include "ManualClock.h"
#include "RealComponents.h"
#include "StatusNotifierWatcherStandIn.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDBusVariant>
#include <QPainter>
#include <QSystemTrayIcon>
#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <vector>

namespace {

const QColor lightPanel(0xf0, 0xf0, 0xf0);
const QColor darkPanel(0x20, 0x20, 0x20);
// WCAG's minimum for graphics that carry meaning.
constexpr double iconMinimum = 3.0;

QImage fromNetworkArgb(int width, int height, const QByteArray &bytes) {
    QImage image(width, height, QImage::Format_ARGB32);
    const auto *pixel = reinterpret_cast<const uchar *>(bytes.constData());
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x, pixel += 4)
            image.setPixel(x, y, qRgba(pixel[1], pixel[2], pixel[3], pixel[0]));
    return image;
}

// What the watcher was told, asked as a panel's host asks it.
QStringList registeredItems() {
    const QDBusMessage reply = QDBusConnection::sessionBus().call(
        QDBusMessage::createMethodCall(QStringLiteral("org.kde.StatusNotifierWatcher"),
                                       QStringLiteral("/StatusNotifierWatcher"),
                                       QStringLiteral("org.freedesktop.DBus.Properties"),
                                       QStringLiteral("Get"))
        << QStringLiteral("org.kde.StatusNotifierWatcher")
        << QStringLiteral("RegisteredStatusNotifierItems"));
    return reply.arguments().value(0).value<QDBusVariant>().variant().toStringList();
}

// The pictures the item offers the panel, one per size.
QList<QImage> iconPixmaps(const QString &item) {
    QDBusMessage get = QDBusMessage::createMethodCall(
        item, QStringLiteral("/StatusNotifierItem"),
        QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
    get << QStringLiteral("org.kde.StatusNotifierItem") << QStringLiteral("IconPixmap");
    // This thread serves the item, so the call must not block it.
    const QDBusPendingCall reply = QDBusConnection::sessionBus().asyncCall(get);
    if (!QTest::qWaitFor([&] { return reply.isFinished(); }, 10000) || reply.isError()) {
        ADD_FAILURE() << "no IconPixmap: " << reply.error().message().toStdString();
        return {};
    }
    const auto array =
        reply.reply().arguments().value(0).value<QDBusVariant>().variant().value<QDBusArgument>();
    QList<QImage> pixmaps;
    array.beginArray();
    while (!array.atEnd()) {
        int width = 0;
        int height = 0;
        QByteArray bytes;
        array.beginStructure();
        array >> width >> height >> bytes;
        array.endStructure();
        if (bytes.size() != width * height * 4) {
            ADD_FAILURE() << width << "x" << height << " with " << bytes.size() << " bytes";
            return {};
        }
        pixmaps.append(fromNetworkArgb(width, height, bytes));
    }
    array.endArray();
    return pixmaps;
}

QImage onPanel(const QImage &icon, const QColor &panel) {
    QImage composite(icon.size(), QImage::Format_RGB32);
    composite.fill(panel);
    QPainter(&composite).drawImage(0, 0, icon);
    return composite;
}

// What the icon's drawn pixels reach against the panel: the weakest of their strongest
// tenth, so that neither a few stray pixels nor the soft edges decide it.
double strongestTenth(const QImage &icon, const QColor &panel) {
    const QImage composite = onPanel(icon, panel);
    std::vector<double> ratios;
    for (int y = 0; y < icon.height(); ++y)
        for (int x = 0; x < icon.width(); ++x)
            if (qAlpha(icon.pixel(x, y)) > 0)
                ratios.push_back(Legibility::contrast(composite.pixelColor(x, y), panel));
    if (ratios.empty())
        return 1.0;
    std::sort(ratios.begin(), ratios.end(), std::greater<>());
    return ratios[(ratios.size() - 1) / 10];
}

// Each picture on the light panel and beside it on the dark one, eight times as large.
QImage sheet(const QList<QImage> &pixmaps) {
    constexpr int zoom = 8;
    constexpr int gap = 8;
    int width = 0;
    int height = 0;
    for (const QImage &pixmap : pixmaps) {
        width = std::max(width, 2 * pixmap.width() * zoom + gap);
        height += pixmap.height() * zoom + gap;
    }
    QImage result(width, height, QImage::Format_RGB32);
    result.fill(Qt::gray);
    QPainter painter(&result);
    int y = 0;
    for (const QImage &pixmap : pixmaps) {
        const QSize size = pixmap.size() * zoom;
        painter.drawImage(0, y, onPanel(pixmap, lightPanel).scaled(size));
        painter.drawImage(size.width() + gap, y, onPanel(pixmap, darkPanel).scaled(size));
        y += size.height() + gap;
    }
    return result;
}

} // namespace

// A panel that takes tray icons as D-Bus items shows the item's pictures as they are and
// tells the application nothing about its colour.
TEST(StatusNotifierTray, IconStandsOutOfLightAndDarkPanelsInEveryState) {
    REQUIRE_REAL_COMPONENT(RealComponents::sessionBusProblem());
    REQUIRE_REAL_COMPONENT(RealComponents::displayProblem());
    // Qt chooses the D-Bus tray once, when it first asks for a tray: the watcher comes first.
    const StatusNotifierWatcherStandIn watcher;
    ASSERT_TRUE(watcher.isServing());

    ManualClock clock;
    MenuBarLabel label;
    MenuBarExtra extra(label, new QWidget,
                       {clock, [] { return QSystemTrayIcon::isSystemTrayAvailable(); }, [] {}});
    extra.install();
    ASSERT_TRUE(extra.isInTray());
    QStringList items;
    ASSERT_TRUE(QTest::qWaitFor([&] { return !(items = registeredItems()).isEmpty(); }, 10000))
        << "the icon never reached the watcher";
    ASSERT_EQ(items.size(), 1) << items.join(' ').toStdString();
    const QString item = items.first();
    EXPECT_TRUE(extra.trayIcon()->geometry().isEmpty());
    // The label looks for its place on the panel and finds none.
    clock.advance(MenuBarLabel::panelCheckInterval);

    struct State {
        QString name;
        bool recording;
        bool processing;
    };
    const State states[] = {{QStringLiteral("idle"), false, false},
                            {QStringLiteral("recording"), true, false},
                            {QStringLiteral("processing"), false, true}};
    for (const State &state : states) {
        SCOPED_TRACE(state.name.toStdString());
        label.setRecording(state.recording);
        label.setProcessing(state.processing);
        const QList<QImage> pixmaps = iconPixmaps(item);
        ASSERT_FALSE(pixmaps.isEmpty());
        ASSERT_TRUE(sheet(pixmaps).save(
            DesktopSupport::artifact(QStringLiteral("status-notifier-%1.png").arg(state.name))));
        for (const QImage &pixmap : pixmaps) {
            for (const QColor &panel : {lightPanel, darkPanel}) {
                EXPECT_GE(strongestTenth(pixmap, panel), iconMinimum)
                    << pixmap.width() << "x" << pixmap.height() << " on "
                    << panel.name().toStdString();
            }
        }
    }
}
