#pragma once

#include "Clock.h"
#include "MeetingEvent.h"

#include <QObject>
#include <QPointer>

#include <functional>

class MeetingPromptPanel;

// Owns the one meeting prompt on screen. It knows nothing of calendars or recordings:
// it reports the user's answer through the callbacks of show().
class MeetingPromptController final : public QObject {
    Q_OBJECT

  public:
    static constexpr std::chrono::seconds autoDismissDelay{30};

    explicit MeetingPromptController(Clock &clock, QObject *parent = nullptr);
    ~MeetingPromptController() override;

    // Replaces whatever is shown. `onDismiss` also runs when nobody answers in time.
    void show(const MeetingEvent &meeting, std::function<void()> onAccept,
              std::function<void()> onDismiss);
    // Fades the panel out without running a callback. Safe with nothing shown.
    void dismiss();

    MeetingPromptPanel *panel() const { return m_panel; }

  private:
    Clock &m_clock;
    QPointer<MeetingPromptPanel> m_panel;
    TimerHandle m_autoDismiss;
};
