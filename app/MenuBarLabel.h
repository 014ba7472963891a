#pragma once

#include "Clock.h"

#include <QColor>
#include <QIcon>
#include <QImage>
#include <QObject>
#include <QPointer>

#include <chrono>
#include <optional>

class QSystemTrayIcon;
class QVariantAnimation;

// What the tray shows for the application: the "MenuBarIcon" artwork and, to its right,
// a pulsing red dot while recording or a steady orange one while notes are processed.
class MenuBarLabel final : public QObject {
    Q_OBJECT

  public:
    static constexpr int iconSize = 16;
    static constexpr int dotSize = 6;
    static constexpr int dotGap = 4;
    static constexpr int pulseHalfPeriodMs = 800;
    static constexpr std::chrono::seconds panelCheckInterval{2};

    // The artwork is a template image: drawn in the ink that suits the panel behind it.
    // Until the panel is seen (and on panels that show the icon without telling where,
    // such as those that take it as a D-Bus item) it is light within a dark outline,
    // which stands out of light and dark panels alike.
    explicit MenuBarLabel(QObject *parent = nullptr);

    // Looks at the panel behind `tray` now and then (a panel's colour shows only in its
    // pixels, and the desktop's theme may change) and redraws in the ink that suits it.
    void followPanel(const QSystemTrayIcon &tray, Clock &clock);
    void setPanelColour(const QColor &panel);
    // Near black on a light panel, near white on a dark one.
    static QColor inkFor(const QColor &panel);
    // The colour of the panel in the picture of the icon's place: its edge pixels, which
    // the artwork leaves free.
    static std::optional<QColor> panelColour(const QImage &place);

    void setRecording(bool isRecording);
    void setProcessing(bool isProcessing);
    bool isRecording() const { return m_isRecording; }
    bool isProcessing() const { return m_isProcessing; }

    // The label's current look; one logical pixel per point.
    QImage render(qreal devicePixelRatio = 1.0) const;
    QIcon icon() const;
    // Opacity of the recording dot; 0 when no dot is shown.
    qreal dotOpacity() const;

  Q_SIGNALS:
    void changed();

  private:
    void update();
    void lookAtPanel();
    std::optional<QColor> dotColor() const;

    // Empty while the panel is unknown.
    std::optional<QColor> m_ink;
    QPointer<const QSystemTrayIcon> m_tray;
    TimerHandle m_panelCheck;
    bool m_isRecording = false;
    bool m_isProcessing = false;
    bool m_pulse = false;
    qreal m_pulseOpacity = 0.3;
    QVariantAnimation *m_pulseAnimation;
};
