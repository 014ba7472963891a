# Calendar store on Evolution Data Server. Its GLib headers stay inside these sources.
pkg_check_modules(EDS REQUIRED IMPORTED_TARGET libecal-2.0 libedataserver-1.2)
target_sources(platform PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/CalendarWatch.cpp
    ${CMAKE_CURRENT_LIST_DIR}/CalendarWatch_p.h
    ${CMAKE_CURRENT_LIST_DIR}/EdsCalendarStore.cpp
    ${CMAKE_CURRENT_LIST_DIR}/EdsCalendarStore.h
    ${CMAKE_CURRENT_LIST_DIR}/EdsEventReader.cpp
    ${CMAKE_CURRENT_LIST_DIR}/EdsEventReader_p.h
    ${CMAKE_CURRENT_LIST_DIR}/GLibHandles_p.h
    ${CMAKE_CURRENT_LIST_DIR}/InstanceCache.cpp
    ${CMAKE_CURRENT_LIST_DIR}/InstanceCache_p.h
    ${CMAKE_CURRENT_LIST_DIR}/OneShot_p.h
)
target_include_directories(platform PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(platform PRIVATE PkgConfig::EDS)
