#pragma once

#include <QColor>
#include <QIcon>
#include <QImage>
#include <QObject>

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

    // `tint` stands in for the menu bar's own tinting of a template image.
    explicit MenuBarLabel(QColor tint = QColor(240, 240, 240), QObject *parent = nullptr);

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
    std::optional<QColor> dotColor() const;

    QColor m_tint;
    bool m_isRecording = false;
    bool m_isProcessing = false;
    bool m_pulse = false;
    qreal m_pulseOpacity = 0.3;
    QVariantAnimation *m_pulseAnimation;
};
