#include "DesktopSupport.h"
#include "GlobalHotkeyManager.h"
#include "RealComponents.h"

#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <map>
#include <memory>

// X11 headers last: their Bool/Status macros break Qt's.
#include <X11/Xlib.h>
#include <X11/keysym.h>

namespace {

using DesktopSupport::xdotool;

QString xkbcomp(const QStringList &arguments) {
    QProcess tool;
    tool.start(QStringLiteral("xkbcomp"), arguments);
    if (!tool.waitForFinished(10000) || tool.exitCode() != 0)
        return QString::fromUtf8(tool.readAllStandardError());
    return {};
}

// Gives the X server a keyboard map whose key codes differ from the usual ones, and
// puts the usual one back at the end.
class RemappedKeyboard final {
  public:
    RemappedKeyboard() {
        m_original = m_dir.filePath("original.xkb");
        problem = xkbcomp({"-xkb", qEnvironmentVariable("DISPLAY"), m_original});
    }
    ~RemappedKeyboard() { xkbcomp({"-w0", m_original, qEnvironmentVariable("DISPLAY")}); }

    // Swaps the key codes of key names, as `(name, name)` pairs.
    QString upload(const QList<std::pair<QString, QString>> &swaps) {
        QFile original(m_original);
        if (!original.open(QIODevice::ReadOnly))
            return QStringLiteral("cannot read the keyboard map");
        QString map = QString::fromUtf8(original.readAll());
        for (const auto &[first, second] : swaps) {
            const auto codeOf = [&map](const QString &name) {
                return QRegularExpression(QStringLiteral("<%1>\\s*=\\s*(\\d+);").arg(name))
                    .match(map)
                    .captured(1);
            };
            const QString firstCode = codeOf(first);
            const QString secondCode = codeOf(second);
            map.replace(QStringLiteral("<%1> = %2;").arg(first, firstCode),
                        QStringLiteral("<%1> = %2;").arg(first, secondCode));
            map.replace(QStringLiteral("<%1> = %2;").arg(second, secondCode),
                        QStringLiteral("<%1> = %2;").arg(second, firstCode));
        }
        const QString remapped = m_dir.filePath("remapped.xkb");
        QFile file(remapped);
        if (!file.open(QIODevice::WriteOnly) || file.write(map.toUtf8()) < 0)
            return QStringLiteral("cannot write the keyboard map");
        file.close();
        return xkbcomp({"-w0", remapped, qEnvironmentVariable("DISPLAY")});
    }

    QString problem;

  private:
    QTemporaryDir m_dir;
    QString m_original;
};

// The R position moved to key code 28 and Super to the Caps Lock key code, while the
// hotkey is registered: the map the server reports now is the one that counts.
TEST(HotkeyKeyboardMap, RemappedKeyboardStillFiresOnTheRPositionWithSuperAndShift) {
    REQUIRE_REAL_COMPONENT(RealComponents::displayProblem());
    RemappedKeyboard keyboard;
    ASSERT_TRUE(keyboard.problem.isEmpty()) << keyboard.problem.toStdString();
    GlobalHotkeyManager manager;
    int fired = 0;
    manager.registerCallback([&] { ++fired; });

    // The server tells the monitor of the new map before any key pressed after it.
    ASSERT_TRUE(keyboard.upload({{"AD04", "AD05"}, {"LWIN", "CAPS"}}).isEmpty());
    xdotool({QStringLiteral("key"), QStringLiteral("super+shift+r")});
    EXPECT_TRUE(QTest::qWaitFor([&] { return fired == 1; }, 5000));
    // Key code 27 types T now: the usual code of R no longer is the R position.
    xdotool({QStringLiteral("key"), QStringLiteral("super+shift+t")});
    QTest::qWait(300);
    EXPECT_EQ(fired, 1);
}

// Rebinds keysyms to key codes through the core protocol, as xmodmap does, and puts
// the old bindings back at the end.
class CoreKeyBindings final {
  public:
    CoreKeyBindings()
        : m_display(XOpenDisplay(nullptr), XCloseDisplay) {}
    ~CoreKeyBindings() {
        for (const auto &[code, symbol] : m_original)
            bind(code, symbol);
    }

    bool isOpen() const { return m_display != nullptr; }

    void bind(int code, KeySym symbol) {
        int perCode = 0;
        const std::unique_ptr<KeySym, int (*)(void *)> old(
            XGetKeyboardMapping(m_display.get(), static_cast<KeyCode>(code), 1, &perCode), XFree);
        if (old && perCode > 0 && m_original.count(code) == 0)
            m_original.emplace(code, old.get()[0]);
        KeySym symbols[] = {symbol, symbol};
        XChangeKeyboardMapping(m_display.get(), code, 2, symbols, 1);
        XSync(m_display.get(), False);
    }

  private:
    std::unique_ptr<Display, int (*)(Display *)> m_display;
    std::map<int, KeySym> m_original;
};

// Caps Lock made a Super key and the Super keys unbound, as `xmodmap` users do.
TEST(HotkeyKeyboardMap, SuperBoundToAnotherKeyThroughTheCoreProtocolCounts) {
    REQUIRE_REAL_COMPONENT(RealComponents::displayProblem());
    CoreKeyBindings bindings;
    ASSERT_TRUE(bindings.isOpen());
    GlobalHotkeyManager manager;
    int fired = 0;
    manager.registerCallback([&] { ++fired; });

    constexpr int capsLock = 66;
    constexpr int superLeft = 133;
    constexpr int superRight = 134;
    bindings.bind(capsLock, XK_Super_L);
    bindings.bind(superLeft, NoSymbol);
    bindings.bind(superRight, NoSymbol);
    xdotool({QStringLiteral("key"), QStringLiteral("super+shift+r")});
    EXPECT_TRUE(QTest::qWaitFor([&] { return fired == 1; }, 5000));
}

} // namespace
