#pragma once

#include <QDir>
#include <QProcess>
#include <QSystemTrayIcon>
#include <QTest>

#include <gtest/gtest.h>

#include <functional>

// Shared by the tests that drive a real X server with xdotool.
namespace DesktopSupport {

inline void xdotool(const QStringList &arguments) {
    ASSERT_EQ(QProcess::execute(QStringLiteral("xdotool"), arguments), 0)
        << arguments.join(' ').toStdString();
}

// Where screenshots are kept as test artefacts.
inline QString artifact(const QString &name) {
    QDir().mkpath(QStringLiteral(TALLOWMERE_ARTIFACT_DIR));
    return QDir(QStringLiteral(TALLOWMERE_ARTIFACT_DIR)).filePath(name);
}

// The wrapper starts the tray host beside the test; on a busy machine it may take its
// selection only a few seconds later.
inline bool waitForTrayHost() {
    return QTest::qWaitFor([] { return QSystemTrayIcon::isSystemTrayAvailable(); }, 20000);
}

// The icon reports its place a little before the tray host has embedded it, so a click
// is repeated until `clicked` holds.
inline bool clickTrayIconUntil(const QSystemTrayIcon &icon, const std::function<bool()> &clicked) {
    for (int attempt = 0; attempt < 10; ++attempt) {
        const QPoint centre = icon.geometry().center();
        QProcess::execute(QStringLiteral("xdotool"),
                          {QStringLiteral("mousemove"), QString::number(centre.x()),
                           QString::number(centre.y()), QStringLiteral("click"),
                           QStringLiteral("1")});
        if (QTest::qWaitFor(clicked, 500))
            return true;
    }
    return false;
}

} // namespace DesktopSupport
