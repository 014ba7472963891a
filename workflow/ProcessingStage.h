#pragma once

#include <QString>

// Where a processing job is; the menu shows the text (in lower case) and the progress.
enum class ProcessingStage { transcribing, structuring, saving };

namespace ProcessingStages {

inline QString text(ProcessingStage stage) {
    switch (stage) {
    case ProcessingStage::transcribing:
        return QStringLiteral("Transcribing...");
    case ProcessingStage::structuring:
        return QStringLiteral("Structuring notes...");
    case ProcessingStage::saving:
        return QStringLiteral("Saving...");
    }
    return {};
}

inline double progress(ProcessingStage stage) {
    switch (stage) {
    case ProcessingStage::transcribing:
        return 0.33;
    case ProcessingStage::structuring:
        return 0.66;
    case ProcessingStage::saving:
        return 0.9;
    }
    return 0;
}

} // namespace ProcessingStages
