# Capture: chunk streams, microphone, system audio, mixer, WAV writer, silence, voice activity.
target_sources(audio PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/AudioCaptureError.h
    ${CMAKE_CURRENT_LIST_DIR}/AudioCaptureManager.cpp ${CMAKE_CURRENT_LIST_DIR}/AudioCaptureManager.h
    ${CMAKE_CURRENT_LIST_DIR}/AudioFileWriter.cpp ${CMAKE_CURRENT_LIST_DIR}/AudioFileWriter.h
    ${CMAKE_CURRENT_LIST_DIR}/AudioFileWriterError.h
    ${CMAKE_CURRENT_LIST_DIR}/AudioMixer.cpp ${CMAKE_CURRENT_LIST_DIR}/AudioMixer.h
    ${CMAKE_CURRENT_LIST_DIR}/ChunkStream.cpp ${CMAKE_CURRENT_LIST_DIR}/ChunkStream.h
    ${CMAKE_CURRENT_LIST_DIR}/MicrophoneCapture.cpp ${CMAKE_CURRENT_LIST_DIR}/MicrophoneCapture.h
    ${CMAKE_CURRENT_LIST_DIR}/SilenceDetector.cpp ${CMAKE_CURRENT_LIST_DIR}/SilenceDetector.h
    ${CMAKE_CURRENT_LIST_DIR}/SystemAudioCapture.cpp ${CMAKE_CURRENT_LIST_DIR}/SystemAudioCapture.h
    ${CMAKE_CURRENT_LIST_DIR}/VADSampler.cpp ${CMAKE_CURRENT_LIST_DIR}/VADSampler.h
)
target_link_libraries(audio PUBLIC Qt6::Concurrent)
