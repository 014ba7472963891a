/*
 * A source owns the shared state that its tokens point to; registrations hold it only weakly and
 * remove their callback by id when destroyed or reassigned, so a registration that outlives the
 * source does nothing. Callbacks sit in a map keyed by increasing ids, so cancel runs them in the
 * order they were registered.
 */
#include "Cancellation.h"

struct CancellationState {
    bool cancelled = false;
    // Ids start at 1 because 0 marks a registration that holds nothing.
    int nextId = 1;
    std::map<int, CancellationToken::Callback> callbacks;
};

CancellationToken::Registration::Registration(std::weak_ptr<CancellationState> state, int id)
    : m_state(std::move(state))
    , m_id(id) {}

CancellationToken::Registration::Registration(Registration &&other) noexcept
    : m_state(std::move(other.m_state))
    , m_id(other.m_id) {
    // Zeroed so the moved-from destructor's erase finds nothing.
    other.m_id = 0;
}

CancellationToken::Registration &
CancellationToken::Registration::operator=(Registration &&other) noexcept {
    if (this != &other) {
        // Drops the callback this registration held before taking over the other's.
        if (auto state = m_state.lock())
            state->callbacks.erase(m_id);
        m_state = std::move(other.m_state);
        m_id = other.m_id;
        other.m_id = 0;
    }
    return *this;
}

CancellationToken::Registration::~Registration() {
    if (auto state = m_state.lock())
        state->callbacks.erase(m_id);
}

CancellationToken::CancellationToken() = default;

CancellationToken::CancellationToken(std::shared_ptr<CancellationState> state)
    : m_state(std::move(state)) {}

bool CancellationToken::isCancelled() const {
    return m_state && m_state->cancelled;
}

CancellationToken::Registration CancellationToken::onCancel(Callback callback) const {
    // A default token is never cancelled, so the callback is never kept or run.
    if (!m_state)
        return {};
    // Already cancelled: the callback runs at once and there is nothing to unregister.
    if (m_state->cancelled) {
        callback();
        return {};
    }
    const int id = m_state->nextId++;
    m_state->callbacks.emplace(id, std::move(callback));
    return Registration(m_state, id);
}

CancellationSource::CancellationSource()
    : m_state(std::make_shared<CancellationState>()) {}

CancellationToken CancellationSource::token() const {
    return CancellationToken(m_state);
}

bool CancellationSource::isCancelled() const {
    return m_state->cancelled;
}

void CancellationSource::cancel() {
    // A second cancel does nothing, so each callback runs at most once.
    if (m_state->cancelled)
        return;
    m_state->cancelled = true;
    // Callbacks may drop their own registrations; run them from a detached copy.
    auto callbacks = std::move(m_state->callbacks);
    m_state->callbacks.clear();
    for (auto &[id, callback] : callbacks)
        callback();
}
