/*
 * Shows one meeting prompt panel at a time and turns its buttons, or 30 seconds without an answer,
 * into the caller's callbacks. Every way out goes through dismiss(), which fades the panel and
 * clears m_panel once that same panel has closed.
 */
#include "MeetingPromptController.h"

#include "MeetingPromptPanel.h"
#include "MeetingPromptView.h"

MeetingPromptController::MeetingPromptController(Clock &clock, QObject *parent)
    : QObject(parent)
    , m_clock(clock) {}

MeetingPromptController::~MeetingPromptController() {
    if (m_panel)
        m_panel->close();
}

void MeetingPromptController::show(const MeetingEvent &meeting, std::function<void()> onAccept,
                                   std::function<void()> onDismiss) {
    dismiss();
    const QPointer<MeetingPromptController> self(this);
    const auto answer = [self](const std::function<void()> &callback) {
        return [self, callback] {
            if (self)
                self->dismiss();
            if (callback)
                callback();
        };
    };
    auto *view = new MeetingPromptView(meeting, m_clock.now(), answer(onAccept), answer(onDismiss));
    m_panel = new MeetingPromptPanel(view);
    m_panel->present();
    // On timeout only onDismiss runs. The controller is checked again after it because the
    // callback may have destroyed it.
    m_autoDismiss = m_clock.singleShot(autoDismissDelay, [self, onDismiss] {
        if (!self || !self->m_panel)
            return;
        if (onDismiss)
            onDismiss();
        if (self)
            self->dismiss();
    });
}

void MeetingPromptController::dismiss() {
    m_autoDismiss.reset();
    if (!m_panel)
        return;
    const QPointer<MeetingPromptController> self(this);
    const QPointer<MeetingPromptPanel> fading = m_panel;
    m_panel->fadeOut([self, fading] {
        // A show() in between has already stored a new panel here, so only the panel that just
        // faded may be cleared.
        if (self && self->m_panel == fading)
            self->m_panel = nullptr;
    });
}
