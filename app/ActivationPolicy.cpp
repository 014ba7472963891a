/*
 * Keeps one process-wide policy and emits policyChanged only when the value really changes;
 * setPolicyLater queues the same call onto the event loop.
 */
#include "ActivationPolicy.h"

ActivationPolicy &ActivationPolicy::shared() {
    static ActivationPolicy instance;
    return instance;
}

void ActivationPolicy::setPolicy(Policy policy) {
    if (m_policy == policy)
        return;
    m_policy = policy;
    Q_EMIT policyChanged(policy);
}

void ActivationPolicy::setPolicyLater(Policy policy) {
    QMetaObject::invokeMethod(
        this, [this, policy] { setPolicy(policy); }, Qt::QueuedConnection);
}
