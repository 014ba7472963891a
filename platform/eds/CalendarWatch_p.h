#pragma once

#include "GLibHandles_p.h"

#include <libecal/libecal.h>

#include <memory>

class InstanceCache;

// Follows one calendar's changes through a view of all its objects, so its cache is
// forgotten whenever something in it changes. The cache counts as watched only once the
// view runs, and no longer once the calendar's backend dies. Starting a view waits on
// the daemon, so it happens on a worker thread: a stuck daemon leaves the calendar
// unwatched (read afresh at every query) instead of freezing the GUI thread.
class CalendarWatch final {
  public:
    CalendarWatch(const GObjectRef<ECalClient> &client, std::weak_ptr<InstanceCache> cache);
    ~CalendarWatch();
    CalendarWatch(const CalendarWatch &) = delete;
    CalendarWatch &operator=(const CalendarWatch &) = delete;

    struct Shared;

  private:
    std::shared_ptr<Shared> m_shared;
    GObjectRef<GCancellable> m_cancellable;
    GObjectRef<ECalClient> m_client;
    gulong m_backendDiedHandler = 0;
};
