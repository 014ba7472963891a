# PulseAudio adapter: recording streams and the default input's activity.
pkg_check_modules(PULSE REQUIRED IMPORTED_TARGET libpulse)
target_sources(platform PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/PulseAudioCaptureBackend.cpp ${CMAKE_CURRENT_LIST_DIR}/PulseAudioCaptureBackend.h
    ${CMAKE_CURRENT_LIST_DIR}/PulseConnection.cpp ${CMAKE_CURRENT_LIST_DIR}/PulseConnection.h
    ${CMAKE_CURRENT_LIST_DIR}/PulseInputDeviceMonitor.cpp ${CMAKE_CURRENT_LIST_DIR}/PulseInputDeviceMonitor.h
)
target_include_directories(platform PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(platform PRIVATE PkgConfig::PULSE)
