# Upload preparation: silence trimming and compression.
target_sources(audio PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/AdtsFrameReader.cpp ${CMAKE_CURRENT_LIST_DIR}/AdtsFrameReader.h
    ${CMAKE_CURRENT_LIST_DIR}/AudioCompressor.cpp ${CMAKE_CURRENT_LIST_DIR}/AudioCompressor.h
    ${CMAKE_CURRENT_LIST_DIR}/AudioPreprocessor.cpp ${CMAKE_CURRENT_LIST_DIR}/AudioPreprocessor.h
    ${CMAKE_CURRENT_LIST_DIR}/FileError.h
    ${CMAKE_CURRENT_LIST_DIR}/OwnerOnlyFile.cpp ${CMAKE_CURRENT_LIST_DIR}/OwnerOnlyFile.h
    ${CMAKE_CURRENT_LIST_DIR}/ProcessGroup.cpp ${CMAKE_CURRENT_LIST_DIR}/ProcessGroup.h
    ${CMAKE_CURRENT_LIST_DIR}/WavFileNames.cpp ${CMAKE_CURRENT_LIST_DIR}/WavFileNames.h
    ${CMAKE_CURRENT_LIST_DIR}/WavFormatError.h
    ${CMAKE_CURRENT_LIST_DIR}/WavReader.cpp ${CMAKE_CURRENT_LIST_DIR}/WavReader.h
    ${CMAKE_CURRENT_LIST_DIR}/WavWriter.cpp ${CMAKE_CURRENT_LIST_DIR}/WavWriter.h
)
