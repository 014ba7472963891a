#pragma once

#include "CalendarStore.h"

#include <libecal/libecal.h>

#include <QTimeZone>

// Turns one expanded instance of a calendar component into a CalendarEvent.
namespace EdsEventReader {

// A date without time is the start of that day in `localZone`.
QDateTime instantOf(const ICalTime *time, const QTimeZone &localZone);

// All-day instances become the bounds of their days in `localZone`.
CalendarEvent read(ICalComponent *component, const ICalTime *instanceStart,
                   const ICalTime *instanceEnd, const QTimeZone &localZone);

} // namespace EdsEventReader
