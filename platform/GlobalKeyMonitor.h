#pragma once

#include <QString>

#include <functional>
#include <memory>

// Watches key presses meant for any application of the desktop. It cannot change or
// stop them. Key codes are the X11 ones (evdev code + 8), so they name physical keys.
class GlobalKeyMonitor {
  public:
    // The key in the R position under the usual evdev key codes.
    static constexpr quint32 evdevRPositionKeyCode = 27;

    struct KeyDown {
        quint32 keyCode = 0;
        bool superHeld = false;
        bool shiftHeld = false;
    };
    using Handler = std::function<void(const KeyDown &)>;

    virtual ~GlobalKeyMonitor() = default;

    // Calls `handler` on the GUI thread for every key press. Returns why keys cannot
    // be watched, or an empty text when they can.
    virtual QString start(Handler handler) = 0;
    virtual void stop() = 0;

    // The key code of the R position, whatever it types, in the keyboard map in use.
    virtual quint32 rPositionKeyCode() const { return evdevRPositionKeyCode; }
};

// The desktop's monitor (XInput2 raw events on the X root window).
std::unique_ptr<GlobalKeyMonitor> makeGlobalKeyMonitor();
