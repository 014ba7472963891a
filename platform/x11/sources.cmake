# XInput2 adapter of the global key monitor. X11 headers stay inside its .cpp.
target_sources(platform PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/XInputKeyMonitor.cpp ${CMAKE_CURRENT_LIST_DIR}/XInputKeyMonitor.h)
target_include_directories(platform PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(platform PRIVATE X11 Xi)
