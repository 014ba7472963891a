/*
 * Turns a thrown error into text. of() rethrows the stored exception to reach its what().
 * ofCapture() tries the three capture error types in turn and returns the first match's own
 * message.
 */
#include "ErrorText.h"

#include "AudioCaptureBackend.h"
#include "AudioCaptureError.h"
#include "AudioFileWriterError.h"

namespace ErrorText {

QString of(const std::exception_ptr &error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception &e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
        return QStringLiteral("Unknown error");
    }
}

QString ofCapture(const std::exception &error) {
    if (const auto *capture = dynamic_cast<const AudioCaptureError *>(&error))
        return capture->message();
    if (const auto *backend = dynamic_cast<const AudioBackendError *>(&error))
        return backend->message();
    if (const auto *file = dynamic_cast<const AudioFileWriterError *>(&error))
        return file->message();
    // Any other std::exception falls back to its what(), read as UTF-8.
    return QString::fromUtf8(error.what());
}

} // namespace ErrorText
