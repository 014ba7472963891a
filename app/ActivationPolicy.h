#pragma once

#include <QObject>

// Whether the application presents itself as a regular one (its windows in the task
// bar) or as an accessory living only in the tray.
class ActivationPolicy final : public QObject {
    Q_OBJECT

  public:
    enum class Policy { Accessory, Regular };

    static ActivationPolicy &shared();

    Policy policy() const { return m_policy; }
    void setPolicy(Policy policy);
    // One main-loop turn later, as after a window has closed.
    void setPolicyLater(Policy policy);

  Q_SIGNALS:
    void policyChanged(ActivationPolicy::Policy policy);

  private:
    Policy m_policy = Policy::Accessory;
};
