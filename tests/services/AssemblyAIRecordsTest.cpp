/*
 * Tests the JSON records exchanged with the AssemblyAI service and the error type used for its
 * failures. Requests are encoded with toJson and read back with fromJson. Responses are decoded
 * from raw bodies by decodeRecord, which throws JsonDecodingError on anything malformed. Error
 * objects describe themselves through what() and expose their kind, status code and message.
 */
#include "AssemblyAIRecords.h"
#include "AssemblyAITranscriptionError.h"
#include "JsonDecodingError.h"

#include <QJsonDocument>

#include <gtest/gtest.h>

namespace {

// Sorted so the comparison does not depend on the order the keys come out in.
QStringList keysOf(const QJsonObject &object) {
    QStringList keys = object.keys();
    keys.sort();
    return keys;
}

TEST(AssemblyAIRecordsTest, RequestCarriesMultichannelOnlyForStereo) {
    AssemblyAITranscriptRequest request;
    request.audio_url = "https://cdn/x";
    request.speech_models = {"universal-2"};
    request.speaker_labels = true;
    // Without multichannel the JSON has four keys, including language_detection, which the test
    // never sets. multichannel appears only once it is set.
    EXPECT_EQ(keysOf(request.toJson()),
              QStringList({"audio_url", "language_detection", "speaker_labels", "speech_models"}));
    request.multichannel = true;
    const QJsonObject stereo = request.toJson();
    EXPECT_EQ(stereo.size(), 5);
    EXPECT_EQ(stereo.value("multichannel"), QJsonValue(true));
    const auto back = AssemblyAITranscriptRequest::fromJson(stereo);
    EXPECT_EQ(back.speech_models, request.speech_models);
    EXPECT_EQ(back.multichannel, std::optional<bool>(true));
}

TEST(AssemblyAIRecordsTest, TranscriptDecodesOptionalFieldsAsAbsent) {
    const auto minimal =
        decodeRecord<AssemblyAITranscriptResponse>(R"({"id":"t1","status":"queued","error":null})");
    EXPECT_EQ(minimal.id, "t1");
    // An explicit null error decodes as absent, the same as fields that are left out.
    EXPECT_FALSE(minimal.text || minimal.utterances || minimal.channels || minimal.error);

    // The unknown "extra" key is ignored. Word and utterance times are integer milliseconds.
    const auto full = decodeRecord<AssemblyAITranscriptResponse>(R"({
        "id":"t2","status":"completed","text":"hi","extra":1,
        "utterances":[{"speaker":"A","text":"hi","start":1500,"end":3250,"confidence":0.9}],
        "channels":[{"channel_label":"1","words":[{"text":"hi","start":1500,"end":1720,"confidence":0.5}]}]})");
    ASSERT_TRUE(full.utterances && full.channels);
    EXPECT_EQ(full.utterances->first().end, 3250);
    EXPECT_EQ(full.channels->first().words.first().start, 1500);
    // Encoding a decoded record, decoding it and encoding again must yield identical JSON.
    EXPECT_EQ(AssemblyAITranscriptResponse::fromJson(full.toJson()).toJson(), full.toJson());
}

TEST(AssemblyAIRecordsTest, MalformedRecordsFailToDecode) {
    // Each body must throw JsonDecodingError. This covers text that is not JSON, JSON that is not
    // an object, required fields missing, null or of the wrong type, lists of the wrong shape, and
    // times that are fractional or text.
    const char *bodies[] = {
        "",
        "{\"id\":\"t\",\"status\":",                           // truncated
        "<html><body>500 Internal Server Error</body></html>", // an error page
        "[1,2]",                                               // not an object
        "{\"id\":\"t\"}",                                      // status missing
        "{\"id\":\"t\",\"status\":null}",                      // required null
        "{\"id\":7,\"status\":\"completed\"}",                 // wrong type
        "{\"id\":\"t\",\"status\":\"completed\",\"utterances\":{}}",
        "{\"id\":\"t\",\"status\":\"completed\",\"utterances\":[7]}",
        "{\"id\":\"t\",\"status\":\"completed\",\"channels\":[{\"channel_label\":\"1\",\"words\":"
        "[{\"text\":\"a\",\"start\":1500.5,\"end\":1720,\"confidence\":1}]}]}", // fractional time
        "{\"id\":\"t\",\"status\":\"completed\",\"utterances\":[{\"speaker\":\"A\",\"text\":\"a\","
        "\"start\":\"0\",\"end\":1,\"confidence\":1}]}", // time as text
    };
    for (const char *body : bodies) {
        SCOPED_TRACE(body);
        EXPECT_THROW(decodeRecord<AssemblyAITranscriptResponse>(body), JsonDecodingError);
    }
    // "{}" is rejected because the upload record needs at least one field that is absent here.
    EXPECT_THROW(decodeRecord<AssemblyAIUploadResponse>("{}"), JsonDecodingError);
}

TEST(AssemblyAIRecordsTest, ErrorsDescribeThemselves) {
    // The "%1 stays" row shows the message is inserted verbatim rather than read as a placeholder.
    const std::pair<AssemblyAITranscriptionError, const char *> cases[] = {
        {AssemblyAITranscriptionError::uploadFailed(401, "no body"),
         "AssemblyAI upload failed (401): no body"},
        {AssemblyAITranscriptionError::apiError(503, "server error"),
         "AssemblyAI API error (503): server error"},
        {AssemblyAITranscriptionError::apiError(-1, "%1 stays"),
         "AssemblyAI API error (-1): %1 stays"},
        {AssemblyAITranscriptionError::transcriptionFailed("unknown error"),
         "AssemblyAI transcription failed: unknown error"},
        {AssemblyAITranscriptionError::invalidResponse(), "Invalid response from AssemblyAI"},
        {AssemblyAITranscriptionError::timeout(), "AssemblyAI transcription timed out"},
    };
    for (const auto &[error, description] : cases)
        EXPECT_STREQ(error.what(), description);
    // Besides the text, the error keeps its kind, status code and message as separate values.
    const auto upload = AssemblyAITranscriptionError::uploadFailed(413, "too large");
    EXPECT_EQ(upload.kind(), AssemblyAITranscriptionError::Case::uploadFailed);
    EXPECT_EQ(upload.statusCode(), 413);
    EXPECT_EQ(upload.payloadMessage(), "too large");
}

} // namespace
