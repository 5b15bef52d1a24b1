#pragma once

#include "Intelligence/Models/AssistantResponses.h"

#include <QSet>
#include <QString>

#include <vector>

// Checks the model's answers before the assistant shows them: decodes strictly,
// trims and bounds the fields, and keeps only citations of the sources that were
// offered in the prompt. Every failure is AIError::invalidResponse with a short
// reason ("malformed JSON", "empty explanation", "no replies", "empty Bangla
// explanation"). A source marker is "[S" with one or two digits and "]".
namespace ResponseValidator {

ExplanationResponse explanation(const QString& answer);
// Also drops citations and markers of sources not in `validSources`, and adds
// the sources the project context marks but the citations forgot.
ExplanationResponse explanation(const QString& answer, const QSet<QString>& validSources);

// The replies with text, at most one per style, in the order natural,
// professional, clarification.
std::vector<SuggestedReply> replies(const QString& answer);
// Also keeps only citations of valid sources and takes every marker out of the
// reply texts, which are said aloud.
ReplyResponse replies(const QString& answer, const QSet<QString>& validSources);

// The Bangla text exactly as the model wrote it, blanks around it included.
BanglaExplanationResponse bangla(const QString& answer);

// The text without the markers of sources outside `valid` (with the blank in
// front of each), trimmed.
QString stripUnknownMarkers(const QString& text, const QSet<QString>& valid);

} // namespace ResponseValidator
